// The bridge scripts as the hosts put them together, run against fake host ends: a WebSocket
// and a streamed /events response for the browser, WebKit's message handler for the window.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";

function hostScript(name: "web" | "desktop"): string {
  // The page tools run from ui/.
  const read = (file: string) => readFileSync(join(process.cwd(), "bridge", file), "utf8");
  return `(() => {\n"use strict";\n${read("events.js")}\n${read(`${name}.js`)}\n})();\n`;
}

interface CorvelHost {
  kind: string;
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

type PageWindow = {
  __CORVEL_HOST__?: CorvelHost;
  __CORVEL_DELIVER__?: (batch: unknown) => void;
  webkit?: unknown;
  document?: { hidden: boolean };
  requestAnimationFrame?: (callback: () => void) => void;
  addEventListener?: (name: string, handler: () => void) => void;
};

const batch = (items: unknown[]) => JSON.stringify(items) + "\n";
const group = (serviceId: string, lines: string[], skipped?: number) => ({
  log: { serviceId, stream: "stdout", timestamp: "2026-01-01T00:00:00+00:00", lines, ...(skipped ? { skipped } : {}) },
});

/** Everything the page's listeners hear, flattened as "{event} {payload}". */
async function listenAll(host: CorvelHost, heard: string[]) {
  // All at once: an answer already at hand may be delivered at the first pause.
  const events = ["service-log", "service-log-skipped", "service-status", "host-reconnected", "host-refused"];
  await Promise.all(events.map((event) => host.listen(event, (payload) => heard.push(`${event} ${JSON.stringify(payload)}`))));
}

const until = async (test: () => boolean) => {
  for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(test()).toBe(true);
};

class FakeSocket {
  static OPEN = 1;
  static made: FakeSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  private handlers = new Map<string, ((event: { data?: string }) => void)[]>();
  constructor(public url: string) {
    FakeSocket.made.push(this);
  }
  addEventListener(name: string, handler: (event: { data?: string }) => void) {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), handler]);
  }
  send(text: string) {
    this.sent.push(text);
  }
  fire(name: string, data?: string) {
    if (name === "open") this.readyState = 1;
    for (const handler of this.handlers.get(name) ?? []) handler({ data });
  }
}

/** A /events response whose body arrives in the given pieces, then ends. */
function streamed(pieces: string[]): Response {
  const bytes = new TextEncoder();
  return new Response(
    new ReadableStream({
      start(controller) {
        for (const piece of pieces) controller.enqueue(bytes.encode(piece));
        controller.close();
      },
    }),
  );
}

function runWebBridge(fetchEvents: (url: string) => Promise<Response>) {
  FakeSocket.made = [];
  const pageEvents = new Map<string, () => void>();
  const page: PageWindow = { addEventListener: (name, handler) => pageEvents.set(name, handler) };
  const storage = new Map<string, string>();
  const location = { hash: "#token=abc", protocol: "http:", host: "127.0.0.1:1430", reloads: 0, reload() { this.reloads += 1; } };
  const run = new Function("window", "location", "sessionStorage", "WebSocket", "fetch", hostScript("web"));
  run(
    page,
    location,
    { setItem: (k: string, v: string) => storage.set(k, v), getItem: (k: string) => storage.get(k) ?? null },
    FakeSocket,
    fetchEvents,
  );
  return { host: page.__CORVEL_HOST__!, socket: () => FakeSocket.made.at(-1)!, location, pageEvents };
}

describe("web bridge", () => {
  it("loads the page again when the address bar is given another token, and only then", () => {
    const { location, pageEvents } = runWebBridge(() => new Promise<Response>(() => {}));
    const hashChanged = pageEvents.get("hashchange")!;
    for (const [hash, reloads] of [["#token=abc", 0], ["#other", 0], ["#token=def", 1]] as const) {
      location.hash = hash;
      hashChanged();
      expect(location.reloads, hash).toBe(reloads);
    }
  });

  it("turns streamed batches, split anywhere, into the page's events in order", async () => {
    const first = batch([
      { event: "service-status", payload: { serviceId: "a", status: "running" } },
      group("a", ["one", "two"]),
    ]);
    const second = batch([group("a", ["nine"], 6), { event: "service-status", payload: { serviceId: "a", status: "stopped" } }]);
    const whole = first + second;
    const urls: string[] = [];
    const { host } = runWebBridge((url) => {
      urls.push(url);
      // Cut inside a line, inside a multi-byte-free JSON string, and between the two batches.
      return Promise.resolve(urls.length === 1 ? streamed([whole.slice(0, 17), whole.slice(17, first.length + 3), whole.slice(first.length + 3)]) : new Promise<Response>(() => {}));
    });
    const heard: string[] = [];
    await listenAll(host, heard);
    const line = (text: string) =>
      `service-log ${JSON.stringify({ serviceId: "a", line: text, stream: "stdout", timestamp: "2026-01-01T00:00:00+00:00" })}`;
    await until(() => heard.length === 6);
    expect(heard).toEqual([
      'service-status {"serviceId":"a","status":"running"}',
      line("one"),
      line("two"),
      'service-log-skipped {"serviceId":"a","count":6}',
      line("nine"),
      'service-status {"serviceId":"a","status":"stopped"}',
    ]);
    expect(urls[0]).toBe("/events?token=abc");
  });

  it("says so when the event stream comes back after a break, not on the first start", async () => {
    let opened = 0;
    const { host } = runWebBridge(() => {
      opened++;
      if (opened === 1) return Promise.resolve(streamed([batch([group("a", ["before"])])]));
      if (opened === 2) return Promise.reject(new TypeError("Failed to fetch"));
      return Promise.resolve(streamed([batch([group("a", ["after"])])]));
    });
    const heard: string[] = [];
    await listenAll(host, heard);
    await until(() => heard.length === 3);
    expect(heard.map((h) => h.split(" ")[0])).toEqual(["service-log", "host-reconnected", "service-log"]);
  });

  describe("a refused token", () => {
    type Answer = "refused" | "down" | string;
    // Each case: what the successive /events requests get (a text is a stream of that one line),
    // and what the page then hears, by event name, with the line's text for service-log.
    const cases: { name: string; answers: Answer[]; heard: string[] }[] = [
      {
        name: "before the stream ever opened",
        answers: ["refused", "refused", "refused", "after"],
        heard: ["host-refused {}", "host-reconnected {}", "service-log after"],
      },
      {
        name: "after a break, a failed request among the refusals",
        answers: ["before", "refused", "down", "refused", "after"],
        heard: ["service-log before", "host-refused {}", "host-reconnected {}", "service-log after"],
      },
      {
        name: "again after it was taken once more",
        answers: ["refused", "first", "refused", "refused", "second"],
        heard: ["host-refused {}", "host-reconnected {}", "service-log first", "host-refused {}", "host-reconnected {}", "service-log second"],
      },
    ];

    it.each(cases)("is told once per streak and the return after it: $name", async ({ answers, heard: expected }) => {
      vi.useFakeTimers();
      try {
        const asked: { answer: Answer | undefined; at: number }[] = [];
        const { host } = runWebBridge(() => {
          const answer = answers[asked.length];
          asked.push({ answer, at: Date.now() });
          if (answer === undefined) return new Promise<Response>(() => {});
          if (answer === "refused") return Promise.resolve(new Response("forbidden", { status: 403 }));
          if (answer === "down") return Promise.reject(new TypeError("Failed to fetch"));
          return Promise.resolve(streamed([batch([group("a", [answer])])]));
        });
        const heard: string[] = [];
        await listenAll(host, heard);
        await vi.advanceTimersByTimeAsync(60_000);
        expect(asked).toHaveLength(answers.length + 1);
        expect(heard.map((h) => (h.startsWith("service-log ") ? `service-log ${(JSON.parse(h.slice(12)) as { line: string }).line}` : h))).toEqual(expected);
        // A refusal is asked again only after the longest pause, whatever came before it.
        asked.forEach(({ answer, at }, i) => {
          if (answer === "refused") expect(asked[i + 1]!.at - at).toBe(5000);
        });
      } finally {
        vi.useRealTimers();
      }
    });
  });

  it("sends calls once connected and settles each by its reply; a closed connection fails the rest", async () => {
    const { host, socket } = runWebBridge(() => new Promise<Response>(() => {}));
    const first = host.invoke("list_running");
    const second = host.invoke("stop_service", { serviceId: "s" });
    const ws = socket();
    expect(ws.url).toBe("ws://127.0.0.1:1430/bridge?token=abc");
    ws.fire("open");
    expect(ws.sent.map((t) => JSON.parse(t))).toEqual([
      { id: 1, cmd: "list_running", args: {} },
      { id: 2, cmd: "stop_service", args: { serviceId: "s" } },
    ]);
    ws.fire("message", JSON.stringify({ id: 1, ok: true, value: [] }));
    await expect(first).resolves.toEqual([]);
    vi.useFakeTimers();
    ws.fire("close");
    await expect(second).rejects.toThrow("The connection to Corvel was closed");
    vi.advanceTimersByTime(300);
    vi.useRealTimers();
    expect(FakeSocket.made).toHaveLength(2);
  });
});

describe("desktop bridge", () => {
  function runDesktopBridge({ hidden = false } = {}) {
    const posted: Record<string, unknown>[] = [];
    // Frames run when the test says so.
    const frames: (() => void)[] = [];
    const drawFrame = () => frames.splice(0).forEach((callback) => callback());
    const replies = new Map<string, string>([["list_running", "[]"]]);
    const page: PageWindow = {
      document: { hidden },
      requestAnimationFrame: (callback) => void frames.push(callback),
      webkit: {
        messageHandlers: {
          corvel: {
            postMessage: (text: string) => {
              const message = JSON.parse(text) as Record<string, unknown>;
              posted.push(message);
              if (typeof message.cmd === "string")
                return replies.has(message.cmd) ? Promise.resolve(replies.get(message.cmd)) : Promise.reject(new Error("Command x not found"));
              return Promise.resolve("null");
            },
          },
        },
      },
    };
    new Function("window", hostScript("desktop").replace("@HANDLER@", "corvel"))(page);
    return { host: page.__CORVEL_HOST__!, deliver: page.__CORVEL_DELIVER__!, posted, drawFrame };
  }

  it("tells the host it is ready for the next batch once a frame was drawn after the last", async () => {
    vi.useFakeTimers();
    try {
      const { deliver, posted, drawFrame } = runDesktopBridge();
      const readies = () => posted.filter((message) => "ready" in message).map((message) => message.ready);
      deliver([]);
      deliver([{ event: "service-status", payload: 1 }]);
      await vi.runAllTimersAsync();
      expect(readies()).toEqual([]);
      drawFrame();
      expect(readies()).toEqual([]);
      await vi.runAllTimersAsync();
      expect(readies()).toEqual([1, 2]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("is ready without a frame while the page is hidden, and after a batch whose listener throws", async () => {
    vi.useFakeTimers();
    try {
      const { host, deliver, posted } = runDesktopBridge({ hidden: true });
      void host.listen("service-status", () => {
        throw new Error("faulty");
      });
      deliver([{ event: "service-status", payload: 1 }]);
      await expect(vi.runAllTimersAsync()).rejects.toThrow("faulty");
      await vi.runAllTimersAsync();
      expect(posted.filter((message) => "ready" in message).map((message) => message.ready)).toEqual([1]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("hands delivered batches to listeners, line by line, with skipped counts", async () => {
    const { host, deliver } = runDesktopBridge();
    const heard: string[] = [];
    await listenAll(host, heard);
    deliver([group("b", ["x"], 2), { event: "service-status", payload: { serviceId: "b", status: "crashed" } }]);
    expect(heard).toEqual([
      'service-log-skipped {"serviceId":"b","count":2}',
      `service-log ${JSON.stringify({ serviceId: "b", line: "x", stream: "stdout", timestamp: "2026-01-01T00:00:00+00:00" })}`,
      'service-status {"serviceId":"b","status":"crashed"}',
    ]);
  });

  it("tells the host of the first listener of a name and of the last one leaving", async () => {
    const { host, posted } = runDesktopBridge();
    const handler = vi.fn();
    const stopFirst = await host.listen("service-status", handler);
    const stopSecond = await host.listen("service-status", handler);
    stopFirst();
    stopSecond();
    expect(posted.map(({ page: _page, ...rest }) => rest)).toEqual([{ listen: "service-status" }, { unlisten: "service-status" }]);
    await expect(host.invoke("list_running")).resolves.toEqual([]);
    await expect(host.invoke("nope")).rejects.toThrow("Command x not found");
  });

  it("keeps delivering to the other listeners when one throws", () => {
    vi.useFakeTimers();
    const { host, deliver } = runDesktopBridge();
    const good = vi.fn();
    void host.listen("service-status", () => {
      throw new Error("faulty");
    });
    void host.listen("service-status", good);
    deliver([{ event: "service-status", payload: 1 }]);
    expect(good).toHaveBeenCalledWith(1);
    expect(() => vi.runAllTimers()).toThrow("faulty");
    vi.useRealTimers();
  });
});
