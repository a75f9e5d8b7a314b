// What a project's "All logs" view receives while the histories of its services are on the way.
// Each service waits as a single service's view does (its own HistoryWait: the lines both hold
// show once, skips are counted); across services the order of arrival is kept, so that after
// the histories the waiting lines of all services follow in the order they came.

import type { LogPayload, RunState } from "../state/types";
import { HistoryWait, isHeldLine } from "./historyWait";

/** What to write after the histories, each for its service. */
export type ReleasedItem =
  | { serviceId: string; log: LogPayload }
  | { serviceId: string; end: RunState }
  /** Lines of the service lost while waiting: one skip line, before its other items. */
  | { serviceId: string; skipped: number };

const RUN_END = /^run (ended|not started)\b/;

/**
 * Whether the file history's last word on the runs is an end: the run lines after its last
 * output say one already, so a run end held right after that output would say it twice.
 */
function historyEndsRun(history: readonly LogPayload[]): boolean {
  for (let i = history.length - 1; i >= 0 && history[i]!.stream === "run"; i--) {
    if (RUN_END.test(history[i]!.line)) return true;
  }
  return false;
}

export class ProjectHistoryWait {
  private readonly waits = new Map<string, HistoryWait>();
  // The order in which held lines and ends came, across services. Each held thing is a copy of
  // its own, so that the same payload delivered twice still has two places.
  private readonly arrival = new WeakMap<object, number>();
  private arrivals = 0;

  /** `limit`: the most entries held per service; the oldest give way. */
  constructor(serviceIds: readonly string[], limit: number) {
    for (const id of serviceIds) this.waits.set(id, new HistoryWait(limit));
  }

  line(serviceId: string, log: LogPayload): void {
    this.waits.get(serviceId)?.line(this.arrived({ ...log }));
  }

  end(serviceId: string, state: RunState): void {
    this.waits.get(serviceId)?.end(this.arrived({ ...state }));
  }

  skipped(serviceId: string, count: number): void {
    this.waits.get(serviceId)?.skipped(count);
  }

  /**
   * What to write after the histories (each service's, oldest first, as the core gave it): every
   * skip line first, then what each service's history lacks, in the order it came.
   */
  release(histories: ReadonlyMap<string, readonly LogPayload[]>): ReleasedItem[] {
    const skips: ReleasedItem[] = [];
    const held: { at: number; item: ReleasedItem }[] = [];
    for (const [serviceId, wait] of this.waits) {
      const history = histories.get(serviceId) ?? [];
      // Run boundaries are the file's own: the live stream never holds them to overlap with.
      const { skipped, entries } = wait.release(history.filter((log) => log.stream !== "run"));
      if (skipped > 0) skips.push({ serviceId, skipped });
      let leading = historyEndsRun(history);
      for (const entry of entries) {
        if (isHeldLine(entry)) {
          leading = false;
          held.push({ at: this.arrival.get(entry.log)!, item: { serviceId, log: entry.log } });
        } else if (!leading) {
          held.push({ at: this.arrival.get(entry.end)!, item: { serviceId, end: entry.end } });
        }
      }
    }
    held.sort((a, b) => a.at - b.at);
    return [...skips, ...held.map(({ item }) => item)];
  }

  private arrived<T extends object>(held: T): T {
    this.arrival.set(held, this.arrivals++);
    return held;
  }
}
