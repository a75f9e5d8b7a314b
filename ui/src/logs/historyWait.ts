// What an opening log view receives while its history is on the way: live lines, run ends and
// the host's skip counts wait here, so that they follow the history in their order, the lines
// both hold show once, and nothing is lost without being counted.

import type { LogPayload, RunState } from "../state/types";
import { liveAfterHistory } from "./liveAfterHistory";

/** A live line, or the end of a run. */
export type HeldEntry = { log: LogPayload } | { end: RunState };
export const isHeldLine = (entry: HeldEntry): entry is { log: LogPayload } => "log" in entry;

export interface Released {
  /** Lines lost before `entries` (skipped by the host, or given up here): one skip line. */
  skipped: number;
  /** What follows the history, in order. */
  entries: HeldEntry[];
}

export class HistoryWait {
  private held: HeldEntry[] = [];
  // Counted by the host while the history was on its way: the gap lies before every held line.
  private skips = 0;
  // Held lines given up to keep the wait bounded.
  private dropped = 0;

  /** `limit`: the most entries held; the oldest give way. */
  constructor(private readonly limit: number) {}

  line(log: LogPayload): void {
    this.hold({ log });
  }

  end(state: RunState): void {
    this.hold({ end: state });
  }

  /** The host skipped `count` lines: whatever is held came before them and goes too. */
  skipped(count: number): void {
    this.skips += count + this.dropped + this.held.filter(isHeldLine).length;
    this.dropped = 0;
    this.held = [];
  }

  /** What to write after the history; the wait is over. */
  release(history: readonly LogPayload[]): Released {
    const lines = this.held.filter(isHeldLine).map((entry) => entry.log);
    // The first `known` held lines are already in the history.
    const known = lines.length - liveAfterHistory(history, lines).length;
    const entries: HeldEntry[] = [];
    let linesSeen = 0;
    for (const entry of this.held) {
      if (isHeldLine(entry)) {
        if (linesSeen++ >= known) entries.push(entry);
      } else if (linesSeen >= known) {
        // An end among lines the history already holds would stand after later lines: left out.
        entries.push(entry);
      }
    }
    // Given-up lines came before those still held: when the history holds some of the latter,
    // it holds the given-up ones too; otherwise they were lost.
    return { skipped: this.skips + (known > 0 ? 0 : this.dropped), entries };
  }

  private hold(entry: HeldEntry): void {
    this.held.push(entry);
    if (this.held.length > this.limit && isHeldLine(this.held.shift()!)) this.dropped++;
  }
}
