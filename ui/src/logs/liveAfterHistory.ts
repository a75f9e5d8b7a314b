import type { LogPayload } from "../state/types";

const same = (a: LogPayload, b: LogPayload) =>
  a.timestamp === b.timestamp && a.line === b.line && a.stream === b.stream;

/**
 * The live lines, received while the history request was in flight, that the history does not
 * hold yet. The core stores each line before it emits it, so the lines both hold are a start of
 * the held ones and an end of the history. Lines of one read share a time stamp, so identical
 * payloads occur: the shortest overlap that fits is taken, which may show a line twice but
 * never drops one the history lacks.
 */
export function liveAfterHistory(history: readonly LogPayload[], held: readonly LogPayload[]): LogPayload[] {
  const longest = Math.min(history.length, held.length);
  for (let k = 1; k <= longest; k++) {
    if (overlaps(history, held, k)) return held.slice(k);
  }
  // None of the held lines made it into the history: all of them came later.
  return [...held];
}

/** Whether the first k held lines are the last k of the history. */
function overlaps(history: readonly LogPayload[], held: readonly LogPayload[], k: number): boolean {
  const offset = history.length - k;
  for (let i = 0; i < k; i++) {
    if (!same(history[offset + i]!, held[i]!)) return false;
  }
  return true;
}
