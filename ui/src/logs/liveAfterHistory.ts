import type { LogPayload } from "../state/types";

/** Whether two payloads are the same line of the same read. */
export const sameLine = (a: LogPayload, b: LogPayload) =>
  a.timestamp === b.timestamp && a.line === b.line && a.stream === b.stream;

/**
 * The live lines, received while the history request was in flight, that the history does not
 * hold yet. The lines both hold are a start of the held ones and an end of the history. Lines of
 * one read share a time stamp, so identical payloads occur (blank lines above all); but the
 * history holds each read whole or not at all, and lines of different reads differ in their
 * time stamps, so the longest overlap that fits is the true one. (The shortest showed every
 * repeated line of the last read twice: npm's blank line around its script header, say.)
 */
export function liveAfterHistory(history: readonly LogPayload[], held: readonly LogPayload[]): LogPayload[] {
  const longest = Math.min(history.length, held.length);
  for (let k = longest; k >= 1; k--) {
    if (overlaps(history, held, k)) return held.slice(k);
  }
  // None of the held lines made it into the history: all of them came later.
  return [...held];
}

/** Whether the first k held lines are the last k of the history. */
function overlaps(history: readonly LogPayload[], held: readonly LogPayload[], k: number): boolean {
  const offset = history.length - k;
  for (let i = 0; i < k; i++) {
    if (!sameLine(history[offset + i]!, held[i]!)) return false;
  }
  return true;
}
