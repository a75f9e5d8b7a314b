import { describe, expect, it } from "vitest";
import type { LogPayload } from "../state/types";
import { liveAfterHistory } from "./liveAfterHistory";

const at = (second: number, line: string, stream: LogPayload["stream"] = "stdout"): LogPayload => ({
  serviceId: "s1",
  line,
  stream,
  timestamp: `2026-01-01T00:00:${String(second).padStart(2, "0")}.000000+00:00`,
});

describe("liveAfterHistory", () => {
  const a = at(1, "a");
  const b = at(2, "b");
  const c = at(3, "c", "stderr");
  const d = at(4, "d");

  it.each([
    ["the history came first: every held line is new", [a, b], [c, d], [c, d]],
    ["the history already holds some held lines: only the rest", [a, b, c], [b, c, d], [d]],
    ["the history holds them all", [a, b, c, d], [c, d], []],
    ["no history: every held line", [], [a, b], [a, b]],
    ["nothing held", [a, b], [], []],
  ])("%s", (_case, history, held, expected) => {
    expect(liveAfterHistory(history, held)).toEqual(expected);
  });

  it("tells apart lines with the same text by their time stamp", () => {
    const tick1 = at(1, "tick");
    const tick2 = at(2, "tick");
    expect(liveAfterHistory([tick1], [tick1, tick2])).toEqual([tick2]);
    expect(liveAfterHistory([tick1, tick2], [tick2])).toEqual([]);
  });

  it("shows a read that both hold once, blank lines and all", () => {
    // npm's script header: one read, blank lines before and after.
    const read = ["", "> app@0.0.0 dev", "> vite", ""].map((line) => at(6, line));
    const ready = at(7, "ready in 783 ms");
    expect(liveAfterHistory(read, read)).toEqual([]);
    expect(liveAfterHistory([a, ...read], [...read, ready])).toEqual([ready]);
  });

  it("never drops a held line the history lacks when one read repeats a line", () => {
    // "x" twice from one read: same time stamp, same text. The history ends at the first.
    const x = at(5, "x");
    const between = at(5, "between");
    expect(liveAfterHistory([a, x], [x, between, x])).toEqual([between, x]);
  });
});
