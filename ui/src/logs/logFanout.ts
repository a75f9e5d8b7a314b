// One "service-log" subscription for the whole page. Every captured line of every service
// crosses the bridge once; here it goes straight to the writer of the open view of its service,
// so an open view pays nothing for other services' lines, and no line touches React state.
// Counts of lines the host skipped because the page fell behind go the same way.

import { isInsideHost } from "../host/bridge";
import { backendClient } from "../state/backendClient";
import type { LogPayload, LogSkip } from "../state/types";

export type LogWriter = (log: LogPayload) => void;
/** Told how many lines were skipped, in their place among the lines. */
export type SkipWriter = (count: number) => void;

interface Registration {
  write: LogWriter;
  skipped?: SkipWriter;
}

const writers = new Map<string, Set<Registration>>();
let unsubscribe: (() => void) | null = null;

function deliver(log: LogPayload) {
  const forService = writers.get(log.serviceId);
  if (!forService) return;
  for (const entry of forService) entry.write(log);
}

function deliverSkip(skip: LogSkip) {
  const forService = writers.get(skip.serviceId);
  if (!forService) return;
  for (const entry of forService) entry.skipped?.(skip.count);
}

function subscribeAll(): () => void {
  const endLines = backendClient.onServiceLog(deliver);
  const endSkips = backendClient.onServiceLogSkipped(deliverSkip);
  return () => {
    endLines();
    endSkips();
  };
}

/**
 * Hands every live line of `serviceId` to `write` until the returned function is called. The
 * page subscribes when the first writer registers and ends the subscription with the last one.
 */
export function registerLogWriter(serviceId: string, write: LogWriter, skipped?: SkipWriter): () => void {
  let forService = writers.get(serviceId);
  if (!forService) writers.set(serviceId, (forService = new Set()));
  // A new object, so that the same function registered twice is two registrations.
  const entry: Registration = { write, skipped };
  forService.add(entry);
  // Outside the host there are no lines to follow.
  if (!unsubscribe && isInsideHost()) unsubscribe = subscribeAll();

  let registered = true;
  return () => {
    if (!registered) return;
    registered = false;
    const set = writers.get(serviceId);
    set?.delete(entry);
    if (set?.size === 0) writers.delete(serviceId);
    if (writers.size === 0 && unsubscribe) {
      unsubscribe();
      unsubscribe = null;
    }
  };
}
