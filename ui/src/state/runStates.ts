// The one place where run states enter the page: the core's answers and events, and the page's
// own "starting", "stopped" and "crashed", all go through writeRunStates. The last write wins,
// with three guards:
// - a "stopping" or final status that the core said after a request was sent is not overwritten
//   by that request's older answer: a child that ended at once, a stop asked while its start was
//   carried out, a service that ended or began to stop while list_service_states was answered
//   would otherwise show "running" (or a refused start) until its next status;
// - a start answer does not replace the core's "running" of the same process, which says more;
// - a stop's answer only marks a service with no state at all "stopped" (an idle service of a
//   "Stop all"): a run follows the core's "stopping" and its final status, never the answer.
// A start that waits for its dependencies is answered without a pid and writes nothing: the
// core's "waiting" (or "blocked") tells, before or after the answer.
// A "running" event of a run already known (its ports changed) simply replaces the state.

import type { RunState, ServiceState } from "./types";

export interface RunStates {
  /** Last known run state per service id; no entry means idle. */
  states: Record<string, RunState>;
  /** Counts the core's status events; a request remembers the count when it is sent. */
  eventClock: number;
  /** The event count at each service's latest "stopping" or final status. */
  endingAt: Record<string, number>;
}

export type RunStateWrite =
  /** A "service-status" event from the core. */
  | { kind: "event"; state: ServiceState }
  /** A state the page decides itself ("starting" as a start is sent). */
  | { kind: "page"; state: RunState }
  /** The answer to a request sent when the event clock read `sentAt`: a start's pid or refusal. */
  | { kind: "answer"; state: RunState; sentAt: number }
  /** A stop the core accepted. */
  | { kind: "stop-answer"; serviceId: string }
  /** list_service_states, replacing the whole map. */
  | { kind: "load"; states: ServiceState[]; sentAt: number };

export const emptyRunStates: RunStates = { states: {}, eventClock: 0, endingAt: {} };

/** A run's last state: it ended, by itself or on request, or never began because it was blocked. */
export const isFinal = (state: ServiceState) =>
  state.status === "stopped" || state.status === "crashed" || state.status === "blocked";

/** The run ends or has ended: nothing said about it before this can be newer. */
const isEnding = (state: ServiceState) => isFinal(state) || state.status === "stopping";

/** Later states for the same id win. */
export function statesById(states: ServiceState[]): Record<string, ServiceState> {
  const map: Record<string, ServiceState> = {};
  for (const state of states) map[state.serviceId] = state;
  return map;
}

function endingSince(book: RunStates, serviceId: string, sentAt: number): boolean {
  return (book.endingAt[serviceId] ?? 0) > sentAt;
}

const withState = (book: RunStates, state: RunState): RunStates => ({
  ...book,
  states: { ...book.states, [state.serviceId]: state },
});

/** The run states after one write; unchanged (the same object) when the write is refused. */
export function writeRunStates(book: RunStates, write: RunStateWrite): RunStates {
  switch (write.kind) {
    case "event": {
      const eventClock = book.eventClock + 1;
      const { serviceId } = write.state;
      return {
        states: { ...book.states, [serviceId]: write.state },
        eventClock,
        endingAt: isEnding(write.state) ? { ...book.endingAt, [serviceId]: eventClock } : book.endingAt,
      };
    }
    case "page":
      return withState(book, write.state);
    case "answer": {
      const { serviceId } = write.state;
      if (endingSince(book, serviceId, write.sentAt)) return book;
      // The core's own "running" of the same process came first: it has the real start time and
      // the listening ports, which the answer would drop.
      const known = book.states[serviceId];
      if (known?.status === "running" && known.pid === write.state.pid && write.state.status === "running") return book;
      return withState(book, write.state);
    }
    case "stop-answer":
      if (book.states[write.serviceId] !== undefined) return book;
      return withState(book, { serviceId: write.serviceId, status: "stopped" });
    case "load": {
      // The whole map is replaced, except where a stopping or final event overtook the answer.
      const states: Record<string, RunState> = statesById(write.states);
      for (const [id, state] of Object.entries(book.states)) {
        if (endingSince(book, id, write.sentAt)) states[id] = state;
      }
      return { ...book, states };
    }
  }
}
