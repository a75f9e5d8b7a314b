// One "service-log" subscription for the whole page. Every captured line of every service
// crosses the bridge once; here it goes straight to the writer of the open view of its service,
// so an open view pays nothing for other services' lines, and no line touches React state.
// Counts of lines the host skipped because the page fell behind go the same way, and so does
// the end of a run (its final "service-status"), which arrives in its place after the run's
// last lines, and a start the core refused (the page's own "crashed", as it is written).

import { isInsideHost } from "../host/bridge";
import { backendClient } from "../state/backendClient";
import { useProjectStore } from "../state/projectStore";
import { isFinal } from "../state/runStates";
import type { LogPayload, LogSkip, RunState } from "../state/types";

export type LogWriter = (log: LogPayload) => void;
/** Told how many lines were skipped, in their place among the lines. */
export type SkipWriter = (count: number) => void;
/** Told that a run ended (or was not started), with its final state, after the run's last lines. */
export type EndWriter = (state: RunState) => void;

export interface LogWriters {
  line: LogWriter;
  skipped?: SkipWriter;
  ended?: EndWriter;
}

const writers = new Map<string, Set<LogWriters>>();
let unsubscribe: (() => void) | null = null;

function forService(serviceId: string): Iterable<LogWriters> {
  return writers.get(serviceId) ?? [];
}

function subscribeAll(): () => void {
  const endLines = backendClient.onServiceLog((log) => {
    for (const entry of forService(log.serviceId)) entry.line(log);
  });
  const endSkips = backendClient.onServiceLogSkipped((skip: LogSkip) => {
    for (const entry of forService(skip.serviceId)) entry.skipped?.(skip.count);
  });
  const endRuns = backendClient.onServiceStatus((state) => {
    if (!isFinal(state)) return;
    for (const entry of forService(state.serviceId)) entry.ended?.(state);
  });
  // A refused start never crosses the bridge: its state is the page's own, seen as it lands.
  const endRefusals = useProjectStore.subscribe(({ states }, before) => {
    if (states === before.states) return;
    for (const [serviceId, entries] of writers) {
      const state = states[serviceId];
      if (state === before.states[serviceId] || state?.notStarted === undefined) continue;
      for (const entry of entries) entry.ended?.(state);
    }
  });
  return () => {
    endLines();
    endSkips();
    endRuns();
    endRefusals();
  };
}

/**
 * Hands every live line of `serviceId` (and its skips and run ends) to `given` until the
 * returned function is called. The page subscribes when the first writer registers and ends
 * the subscription with the last one.
 */
export function registerLogWriter(serviceId: string, given: LogWriters): () => void {
  let set = writers.get(serviceId);
  if (!set) writers.set(serviceId, (set = new Set()));
  // A new object, so that the same writers registered twice are two registrations.
  const entry: LogWriters = { ...given };
  set.add(entry);
  // Outside the host there are no lines to follow.
  if (!unsubscribe && isInsideHost()) unsubscribe = subscribeAll();

  let registered = true;
  return () => {
    if (!registered) return;
    registered = false;
    const current = writers.get(serviceId);
    current?.delete(entry);
    if (current?.size === 0) writers.delete(serviceId);
    if (writers.size === 0 && unsubscribe) {
      unsubscribe();
      unsubscribe = null;
    }
  };
}
