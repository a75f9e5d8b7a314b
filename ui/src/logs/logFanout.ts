// One "service-log" subscription for the whole page. Every captured line of every service
// crosses the bridge once; here it goes straight to the writer of the open view of its service,
// so an open view pays nothing for other services' lines, and no line touches React state.

import { isInsideHost } from "../host/bridge";
import { backendClient } from "../state/backendClient";
import type { LogPayload } from "../state/types";

export type LogWriter = (log: LogPayload) => void;

const writers = new Map<string, Set<LogWriter>>();
let unsubscribe: (() => void) | null = null;

function deliver(log: LogPayload) {
  const forService = writers.get(log.serviceId);
  if (!forService) return;
  for (const write of forService) write(log);
}

/**
 * Hands every live line of `serviceId` to `write` until the returned function is called. The
 * page subscribes when the first writer registers and ends the subscription with the last one.
 */
export function registerLogWriter(serviceId: string, write: LogWriter): () => void {
  let forService = writers.get(serviceId);
  if (!forService) writers.set(serviceId, (forService = new Set()));
  // Wrapped, so that the same function registered twice is two registrations.
  const entry: LogWriter = (log) => write(log);
  forService.add(entry);
  // Outside the host there are no lines to follow.
  if (!unsubscribe && isInsideHost()) unsubscribe = backendClient.onServiceLog(deliver);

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
