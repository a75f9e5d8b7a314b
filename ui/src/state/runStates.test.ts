import { describe, expect, it } from "vitest";
import { emptyRunStates, writeRunStates, type RunStates, type RunStateWrite } from "./runStates";
import type { RunState, ServiceState } from "./types";

const running = (id: string, pid: number): ServiceState => ({ serviceId: id, status: "running", pid, startedAt: "2024-01-01T00:00:00+00:00" });
const status = (id: string, s: ServiceState["status"]): ServiceState => ({ serviceId: id, status: s });
const waiting: ServiceState = { serviceId: "a", status: "crashed", exitCode: 1, restartAt: "2024-01-01T00:00:05+00:00", restarts: 0, restartLimit: 5 };
const stopping = (id: string, pid?: number): ServiceState =>
  pid === undefined ? status(id, "stopping") : { ...running(id, pid), status: "stopping" };
const refused = (id: string): RunState => ({ serviceId: id, status: "crashed", notStarted: "Port 3000 is already in use" });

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
      "a service blocked while list_service_states is answered stays blocked",
      ["send", { kind: "event", state: { serviceId: "a", status: "blocked", blockedBy: "b", reason: "b crashed" } }, { kind: "load", states: [{ serviceId: "a", status: "waiting", waitingFor: ["b"] }], sentAt: 0 }],
      { a: { serviceId: "a", status: "blocked", blockedBy: "b", reason: "b crashed" } },
    ],
    [
      "an event replaces the whole entry and is stored for unknown ids too",
      [{ kind: "answer", state: running("ghost", 4), sentAt: 0 }, { kind: "event", state: status("ghost", "stopped") }],
      { ghost: status("ghost", "stopped") },
    ],
    [
      "the page's own writes always land (a new start over a crash)",
      [{ kind: "event", state: status("a", "crashed") }, { kind: "page", state: status("a", "starting") }],
      { a: status("a", "starting") },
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
    [
      "a stop asked while the start is carried out: the core's stopping stands over the start's answer",
      ["send", { kind: "page", state: status("a", "starting") }, { kind: "event", state: stopping("a") }, { kind: "answer", state: running("a", 1), sentAt: 0 }],
      { a: stopping("a") },
    ],
    [
      "a start the core refused after it said the service stopped: its final status stands",
      ["send", { kind: "page", state: status("a", "starting") }, { kind: "event", state: stopping("a") }, { kind: "event", state: status("a", "stopped") }, { kind: "answer", state: refused("a"), sentAt: 0 }],
      { a: status("a", "stopped") },
    ],
    [
      "a refused start keeps the core's text on its crashed state",
      [{ kind: "event", state: status("a", "stopped") }, "send", { kind: "page", state: status("a", "starting") }, { kind: "answer", state: refused("a"), sentAt: 0 }],
      { a: refused("a") },
    ],
    [
      "a stop's answer leaves a run to the core (stopping, then final) and marks only a service with no state",
      [
        { kind: "event", state: running("a", 1) },
        { kind: "event", state: status("c", "crashed") },
        { kind: "stop-answer", serviceId: "a" },
        { kind: "stop-answer", serviceId: "b" },
        { kind: "stop-answer", serviceId: "c" },
      ],
      { a: running("a", 1), b: status("b", "stopped"), c: status("c", "crashed") },
    ],
    [
      "a stop's answer after the core's stopping or final status changes nothing",
      [{ kind: "event", state: stopping("a", 1) }, { kind: "stop-answer", serviceId: "a" }, { kind: "event", state: status("b", "stopped") }, { kind: "stop-answer", serviceId: "b" }],
      { a: stopping("a", 1), b: status("b", "stopped") },
    ],
    [
      "a service that begins to stop while the states are listed stays stopping",
      ["send", { kind: "event", state: stopping("a", 1) }, { kind: "load", states: [running("a", 1)], sentAt: 0 }],
      { a: stopping("a", 1) },
    ],
    [
      "the load takes remembered final states and stopping services as listed",
      ["send", { kind: "load", states: [{ serviceId: "a", status: "crashed", exitCode: 101 }, stopping("b", 2)], sentAt: 0 }],
      { a: { serviceId: "a", status: "crashed", exitCode: 101 }, b: stopping("b", 2) },
    ],
  ])("%s", (_, steps, expected) => {
    expect(play(steps).states).toEqual(expected);
  });
});
