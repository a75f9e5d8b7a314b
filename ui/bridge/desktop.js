// @ts-check
// The window's bridge: calls go to the host through WebKit's script message handler and come
// back as its reply; events arrive as __CORVEL_DELIVER__(batch), which the host evaluates one
// batch at a time, each after the page said it was ready for it. Subscriptions are shared per
// event name: the host hears of the first listener and of the last one leaving. A listener waits
// for the host's confirmation of its name.

/** @type {{ postMessage(text: string): Promise<string> }} */
const channel = /** @type {any} */ (window).webkit.messageHandlers["@HANDLER@"];
const page = crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2) + Date.now();
/** @param {Record<string, unknown>} message */
const post = (message) => channel.postMessage(JSON.stringify({ page, ...message }));
/** @param {unknown} error */
const failure = (error) => new Error(error instanceof Error ? error.message : String(error));
/** @type {Map<string, { handlers: Set<(payload: unknown) => void>, ready: Promise<unknown> }>} */
const listeners = new Map();

/** @param {string} name @param {Record<string, unknown>} [args] */
const invoke = (name, args) =>
  post({ cmd: String(name), args: args ?? {} }).then(
    (text) => JSON.parse(text),
    (error) => { throw failure(error); });

/** @param {string} event @param {(payload: unknown) => void} handler */
const listen = (event, handler) => {
  const name = String(event);
  let entry = listeners.get(name);
  if (!entry) {
    entry = { handlers: new Set(), ready: post({ listen: name }) };
    listeners.set(name, entry);
  }
  const current = entry;
  // Wrapped, so that one handler listening twice is two listeners.
  /** @param {unknown} payload */
  const own = (payload) => handler(payload);
  current.handlers.add(own);
  const stop = () => {
    if (!current.handlers.delete(own)) return;
    if (current.handlers.size === 0 && listeners.get(name) === current) {
      listeners.delete(name);
      post({ unlisten: name }).catch(() => {});
    }
  };
  return current.ready.then(() => stop, (error) => { stop(); throw failure(error); });
};

if (!("__CORVEL_HOST__" in window)) {
  const deliver = createBatchDelivery((name) => listeners.get(name)?.handlers);
  // The host sends the next batch once the page says it has drawn the frame after this one
  // (or after a time limit of its own), so that a flood is paced by what the page can take and
  // a call's reply finds the page free. The count tells the host which batch is meant.
  let delivered = 0;
  /** @param {number} count */
  const ready = (count) => { post({ ready: count }).catch(() => {}); };
  /** @param {unknown} batch */
  const paced = (batch) => {
    const count = ++delivered;
    try {
      deliver(batch);
    } finally {
      // A hidden page draws no frames: it is ready once this task is done.
      if (window.document.hidden) setTimeout(() => ready(count), 0);
      else window.requestAnimationFrame(() => setTimeout(() => ready(count), 0));
    }
  };
  Object.defineProperty(window, "__CORVEL_DELIVER__", { value: paced });
  Object.defineProperty(window, "__CORVEL_HOST__", {
    value: Object.freeze({ kind: "desktop", invoke, listen }),
    enumerable: true,
  });
}
