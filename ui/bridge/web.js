// @ts-check
// The browser page's bridge to `corvel --serve`: calls and their replies over the WebSocket at
// /bridge, events over the long response at /events (one JSON batch per line), so that a reply
// never waits behind a flood of output. Both connect again by themselves. Calls made while no
// connection is open wait for the next one; when one closes, every unanswered call fails (its
// reply can no longer come). When the event stream comes back after a break, the page hears
// "host-reconnected": events may have been missed meanwhile. When the host refuses the token
// (403: a new token was asked for, or another program serves this address now), the page hears
// "host-refused" once, and the stream keeps asking at the longest pause in case it is taken again.

/** @type {string | null} */
let token = new URLSearchParams(location.hash.slice(1)).get("token");
try {
  if (token) sessionStorage.setItem("corvel-token", token);
  else token = sessionStorage.getItem("corvel-token");
} catch (_) {
  // Storage may be refused (a sandboxed page): the address's token still serves this load.
}
const query = "?token=" + encodeURIComponent(token || "");
// The address Corvel printed, pasted into this tab, changes only the hash: no new page load would
// take its token. Load the page again with it.
window.addEventListener("hashchange", () => {
  const given = new URLSearchParams(location.hash.slice(1)).get("token");
  if (given && given !== token) location.reload();
});

/** @type {string[]} */
const waiting = [];
/** @type {Map<number, { resolve: (value: unknown) => void, reject: (error: Error) => void }>} */
const pending = new Map();
/** @type {Map<string, Set<(payload: unknown) => void>>} */
const listeners = new Map();
const deliver = createBatchDelivery((event) => listeners.get(event));
let nextId = 1;
/** @type {WebSocket | null} */
let socket = null;
let retryDelay = 250;

/** @param {unknown} message */
const receiveReply = (message) => {
  if (message === null || typeof message !== "object") return;
  const reply = /** @type {{ id?: unknown, ok?: unknown, value?: unknown, error?: unknown }} */ (message);
  const call = typeof reply.id === "number" ? pending.get(reply.id) : undefined;
  if (!call || typeof reply.id !== "number") return;
  pending.delete(reply.id);
  if (reply.ok) call.resolve(reply.value);
  else call.reject(new Error(String(reply.error)));
};

const connect = () => {
  const current = new WebSocket((location.protocol === "https:" ? "wss:" : "ws:") + "//" + location.host + "/bridge" + query);
  socket = current;
  current.addEventListener("open", () => {
    retryDelay = 250;
    for (const text of waiting) current.send(text);
    waiting.length = 0;
  });
  current.addEventListener("message", (event) => {
    try {
      receiveReply(JSON.parse(String(event.data)));
    } catch (_) {
      // Not a reply of this protocol: nothing waits for it.
    }
  });
  current.addEventListener("close", () => {
    socket = null;
    waiting.length = 0;
    const closed = new Error("The connection to Corvel was closed");
    const calls = [...pending.values()];
    pending.clear();
    for (const call of calls) call.reject(closed);
    setTimeout(connect, retryDelay);
    retryDelay = Math.min(2 * retryDelay, 5000);
  });
};

const followEvents = async () => {
  let opened = false;
  // Set from the first refusal until a stream opens again, so the page hears it once.
  let refused = false;
  let delay = 250;
  for (;;) {
    try {
      const response = await fetch("/events" + query, { cache: "no-store" });
      if (response.status === 403) {
        void response.body?.cancel().catch(() => {});
        if (!refused) deliver([{ event: "host-refused", payload: {} }]);
        refused = true;
        // A refused token stays refused for a while: no quick retries.
        delay = 5000;
        throw new Error("token refused");
      }
      if (!response.ok || !response.body) throw new Error("no event stream");
      delay = 250;
      // After a refusal the page has nothing valid, even when the stream never opened before.
      if (opened || refused) deliver([{ event: "host-reconnected", payload: {} }]);
      opened = true;
      refused = false;
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let rest = "";
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        const parts = (rest + value).split("\n");
        rest = parts.pop() ?? "";
        for (const text of parts) {
          if (!text) continue;
          /** @type {unknown} */
          let batch;
          try { batch = JSON.parse(text); } catch (_) { continue; }
          deliver(batch);
        }
      }
    } catch (_) {
      // The host is gone or restarting: try again after a pause.
    }
    await new Promise((resolve) => setTimeout(resolve, delay));
    delay = Math.min(2 * delay, 5000);
  }
};

/** @param {string} name @param {Record<string, unknown>} [args] */
const invoke = (name, args) => new Promise((resolve, reject) => {
  const id = nextId++;
  const text = JSON.stringify({ id, cmd: String(name), args: args ?? {} });
  pending.set(id, { resolve, reject });
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(text);
  else waiting.push(text);
});

/** @param {string} event @param {(payload: unknown) => void} handler */
const listen = (event, handler) => {
  const name = String(event);
  let handlers = listeners.get(name);
  if (!handlers) listeners.set(name, handlers = new Set());
  // Wrapped, so that one handler listening twice is two listeners.
  /** @param {unknown} payload */
  const own = (payload) => handler(payload);
  handlers.add(own);
  return Promise.resolve(() => { handlers.delete(own); });
};

Object.defineProperty(window, "__CORVEL_HOST__", {
  value: Object.freeze({ kind: "web", invoke, listen }),
  enumerable: true,
});
connect();
void followEvents();
