import { describe, expect, it } from "vitest";
import { emptyRunStates, writeRunStates, type RunStates, type RunStateWrite } from "./runStates";
import type { ServiceState } from "./types";

const running = (id: string, pid: number): ServiceState => ({ serviceId: id, status: "running", pid, startedAt: "2024-01-01T00:00:00+00:00" });
const status = (id: string, s: ServiceState["status"]): ServiceState => ({ serviceId: id, status: s });
const waiting: ServiceState = { serviceId: "a", status: "crashed", exitCode: 1, restartAt: "2024-01-01T00:00:05+00:00", restarts: 0 };

/** Plays writes in order; `sentAt: "now"` stands for the clock when the request was sent. */
function play(steps: (RunStateWrite | "send")[]): RunStates {
  let book = emptyRunStates;
  let sent = 0;
  for (const step of steps) {
    if (step === "send") sent = book.eventClock;
    else book = writeRunStates(book, "sentAt" in step ? { ...step, sentAt: sent } : step);
  }
  return book;
}

describe("writeRunStates", () => {
  it.each<[string, (RunStateWrite | "send")[], Record<string, ServiceState>]>([
    [
      "a start: starting, the core's running, then the answer's running with the page's start time",
      ["send", { kind: "page", state: status("a", "starting") }, { kind: "event", state: running("a", 1) }, { kind: "answer", state: running("a", 2), sentAt: 0 }],
      { a: running("a", 2) },
    ],
    [
      "a child that ends at once: its final event is not overwritten by the older start answer",
      ["send", { kind: "page", state: status("a", "starting") }, { kind: "event", state: running("a", 1) }, { kind: "event", state: status("a", "crashed") }, { kind: "answer", state: running("a", 1), sentAt: 0 }],
      { a: status("a", "crashed") },
    ],
    [
      "a final event from before the request does not block its answer",
      [{ kind: "event", state: status("a", "stopped") }, "send", { kind: "answer", state: running("a", 3), sentAt: 0 }],
      { a: running("a", 3) },
    ],
    [
      "the load replaces the whole map, the later of two states for one id winning",
      [{ kind: "page", state: status("z", "stopped") }, "send", { kind: "load", states: [running("a", 1), status("b", "crashed"), running("a", 2)], sentAt: 0 }],
      { a: running("a", 2), b: status("b", "crashed") },
    ],
    [
      "a service that ends while list_running is answered keeps its final state",
      ["send", { kind: "event", state: status("a", "stopped") }, { kind: "load", states: [running("a", 1), running("b", 2)], sentAt: 0 }],
      { a: status("a", "stopped"), b: running("b", 2) },
    ],
    [
      "an event replaces the whole entry and is stored for unknown ids too",
      [{ kind: "answer", state: running("ghost", 4), sentAt: 0 }, { kind: "event", state: status("ghost", "stopped") }],
      { ghost: status("ghost", "stopped") },
    ],
    [
      "the page's own writes always land (a stop of an idle service shows stopped)",
      [{ kind: "event", state: status("a", "crashed") }, { kind: "page", state: status("a", "stopped") }],
      { a: status("a", "stopped") },
    ],
    [
      "restart keys stay on the states: a load with a waiting restart, then the restarted run",
      [
        "send",
        { kind: "load", states: [waiting, { ...running("b", 2), restarts: 3 }], sentAt: 0 },
        { kind: "event", state: { ...running("a", 5), restarts: 1 } },
      ],
      { a: { ...running("a", 5), restarts: 1 }, b: { ...running("b", 2), restarts: 3 } },
    ],
    [
      "the core's running of the started process stays over the answer: its start time and ports",
      ["send", { kind: "page", state: status("a", "starting") }, { kind: "event", state: { ...running("a", 1), ports: [5173] } }, { kind: "answer", state: { ...running("a", 1), startedAt: "2024-01-01T00:00:09Z" }, sentAt: 0 }],
      { a: { ...running("a", 1), ports: [5173] } },
    ],
    [
      "the same run's last port closed: the state without ports replaces the one with them",
      [{ kind: "event", state: { ...running("a", 1), ports: [3000, 3001] } }, { kind: "event", state: running("a", 1) }],
      { a: running("a", 1) },
    ],
    [
      "a waiting restart is a final state: an older start answer does not hide it",
      ["send", { kind: "page", state: status("a", "starting") }, { kind: "event", state: waiting }, { kind: "answer", state: running("a", 1), sentAt: 0 }],
      { a: waiting },
    ],
  ])("%s", (_, steps, expected) => {
    expect(play(steps).states).toEqual(expected);
  });
});
