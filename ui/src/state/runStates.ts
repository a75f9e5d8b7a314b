// The one place where run states enter the page: the core's answers and events, and the page's
// own "starting", "stopped" and "crashed", all go through writeRunStates. The last write wins,
// with two guards: a final "stopped" or "crashed" event that arrived after a request was sent is
// not overwritten by that request's older answer (a child that ended at once, or while
// list_running was being answered), which would otherwise show "running" until a reload; and a
// start answer does not replace the core's "running" of the same process, which says more.
// A "running" event of a run already known (its ports changed) simply replaces the state.

import type { ServiceState } from "./types";

export interface RunStates {
  /** Last known run state per service id; no entry means idle. */
  states: Record<string, ServiceState>;
  /** Counts the core's status events; a request remembers the count when it is sent. */
  eventClock: number;
  /** The event count at each service's latest final status. */
  finalAt: Record<string, number>;
}

export type RunStateWrite =
  /** A "service-status" event from the core. */
  | { kind: "event"; state: ServiceState }
  /** A state the page decides itself ("starting", "stopped" after a stop, "crashed"). */
  | { kind: "page"; state: ServiceState }
  /** The answer to a request sent when the event clock read `sentAt`. */
  | { kind: "answer"; state: ServiceState; sentAt: number }
  /** The initial load's list_running, replacing the whole map. */
  | { kind: "load"; states: ServiceState[]; sentAt: number };

export const emptyRunStates: RunStates = { states: {}, eventClock: 0, finalAt: {} };

/** A run's last state: it ended, by itself or on request. */
export const isFinal = (state: ServiceState) => state.status === "stopped" || state.status === "crashed";

/** Later states for the same id win. */
export function statesById(states: ServiceState[]): Record<string, ServiceState> {
  const map: Record<string, ServiceState> = {};
  for (const state of states) map[state.serviceId] = state;
  return map;
}

function finalSince(book: RunStates, serviceId: string, sentAt: number): boolean {
  return (book.finalAt[serviceId] ?? 0) > sentAt;
}

/** The run states after one write; unchanged (the same object) when the write is refused. */
export function writeRunStates(book: RunStates, write: RunStateWrite): RunStates {
  switch (write.kind) {
    case "event": {
      const eventClock = book.eventClock + 1;
      const { serviceId } = write.state;
      return {
        states: { ...book.states, [serviceId]: write.state },
        eventClock,
        finalAt: isFinal(write.state) ? { ...book.finalAt, [serviceId]: eventClock } : book.finalAt,
      };
    }
    case "page":
      return { ...book, states: { ...book.states, [write.state.serviceId]: write.state } };
    case "answer": {
      const { serviceId } = write.state;
      if (finalSince(book, serviceId, write.sentAt)) return book;
      // The core's own "running" of the same process came first: it has the real start time and
      // the listening ports, which the answer would drop.
      const known = book.states[serviceId];
      if (known?.status === "running" && known.pid === write.state.pid && write.state.status === "running") return book;
      return { ...book, states: { ...book.states, [serviceId]: write.state } };
    }
    case "load": {
      // The whole map is replaced, except where a final event overtook the answer.
      const states = statesById(write.states);
      for (const [id, state] of Object.entries(book.states)) {
        if (finalSince(book, id, write.sentAt)) states[id] = state;
      }
      return { ...book, states };
    }
  }
}
