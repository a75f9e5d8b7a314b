import type { LogPayload } from "../state/types";

const same = (a: LogPayload, b: LogPayload) =>
  a.timestamp === b.timestamp && a.line === b.line && a.stream === b.stream;

/**
 * The live lines, received while the history request was in flight, that the history does not
 * hold yet. The core stores each line before it emits it, so the history ends with some of the
 * held lines or before all of them: what follows its last line among the held ones is new.
 */
export function liveAfterHistory(history: readonly LogPayload[], held: readonly LogPayload[]): LogPayload[] {
  const last = history.at(-1);
  if (!last) return [...held];
  for (let i = held.length - 1; i >= 0; i--) {
    if (same(held[i]!, last)) return held.slice(i + 1);
  }
  // None of the held lines made it into the history: all of them came later.
  return [...held];
}
