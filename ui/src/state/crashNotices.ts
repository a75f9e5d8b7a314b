// What the page tells the user when a service crashes, and how often: a crash loop must not
// become a stream of notifications.

import type { CrashNotice } from "../host/services";
import { countOf, findService } from "./projectDerived";
import type { Project, ServiceState } from "./types";

/** At most one notice per service in this time, the give-up notice aside. */
export const CRASH_NOTICE_INTERVAL_MS = 10_000;

function howItEnded(state: ServiceState): string {
  if (state.exitCode !== undefined) return `Exited with code ${state.exitCode}`;
  if (state.signal !== undefined) return `Ended by ${state.signal}`;
  return "Crashed";
}

/** " · restarting in 2s" while a restart is due, " · gave up after 5 restarts" once it gave up. */
function whatComesNext(state: ServiceState, now: number): string {
  if (state.restartAt !== undefined) {
    const due = Date.parse(state.restartAt) - now;
    const seconds = Number.isFinite(due) ? Math.max(1, Math.ceil(due / 1000)) : 1;
    return ` · restarting in ${seconds}s`;
  }
  if (state.gaveUp) {
    const restarts = state.restarts ?? state.restartLimit;
    return restarts === undefined ? "" : ` · gave up after ${countOf(restarts, "restart")}`;
  }
  return "";
}

/**
 * The notice for a state the core reported at `now` (ms): only for a crash of a service a stored
 * project holds and that was not told to keep quiet.
 */
export function crashNotice(state: ServiceState, projects: readonly Project[], now: number): CrashNotice | null {
  if (state.status !== "crashed") return null;
  const found = findService(projects, state.serviceId);
  if (!found || found.service.notify === false) return null;
  return {
    title: `${found.service.name} crashed`,
    body: `${howItEnded(state)} · ${found.project.name}${whatComesNext(state, now)}`,
    serviceId: state.serviceId,
  };
}

/**
 * Notices under the rate limit: a crash within CRASH_NOTICE_INTERVAL_MS of the service's last
 * notice gets none. The give-up always goes, since it is the one that says nothing follows.
 */
export function crashNoticeGate(): (state: ServiceState, projects: readonly Project[], now: number) => CrashNotice | null {
  const lastNoticeAt = new Map<string, number>();
  return (state, projects, now) => {
    const notice = crashNotice(state, projects, now);
    if (!notice) return null;
    const last = lastNoticeAt.get(state.serviceId);
    if (!state.gaveUp && last !== undefined && now - last < CRASH_NOTICE_INTERVAL_MS) return null;
    lastNoticeAt.set(state.serviceId, now);
    return notice;
  };
}
