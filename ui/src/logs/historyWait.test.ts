import { describe, expect, it } from "vitest";
import type { LogPayload, ServiceState } from "../state/types";
import { HistoryWait, isHeldLine, type Released } from "./historyWait";

const at = (second: number, line: string): LogPayload => ({
  serviceId: "s1",
  line,
  stream: "stdout",
  timestamp: `2026-01-01T00:00:${String(second).padStart(2, "0")}.000000+00:00`,
});
const ended: ServiceState = { serviceId: "s1", status: "crashed", exitCode: 1 };

/** The released entries as text: lines by their text, ends as "end". */
const shown = (released: Released) => ({
  skipped: released.skipped,
  entries: released.entries.map((entry) => (isHeldLine(entry) ? entry.log.line : "end")),
});

describe("HistoryWait", () => {
  it("releases what the history lacks, in order, run ends in their place", () => {
    const wait = new HistoryWait(10);
    wait.line(at(1, "a"));
    wait.line(at(2, "b"));
    wait.end(ended);
    wait.line(at(3, "c"));
    expect(shown(wait.release([at(1, "a")]))).toEqual({ skipped: 0, entries: ["b", "end", "c"] });
  });

  it("leaves out a run end among lines the history already holds", () => {
    const wait = new HistoryWait(10);
    wait.line(at(1, "a"));
    wait.end(ended);
    wait.line(at(2, "b"));
    expect(shown(wait.release([at(1, "a"), at(2, "b")]))).toEqual({ skipped: 0, entries: [] });
  });

  it.each([
    // Lines given up to stay within the limit that the history lacks are counted as skipped...
    ["the history lacks them", [at(0, "old")], { skipped: 2, entries: ["c", "d", "e"] }],
    // ...and not when the history turns out to hold them.
    ["the history holds them", [at(1, "a"), at(2, "b"), at(3, "c")], { skipped: 0, entries: ["d", "e"] }],
  ])("counts held lines given up when %s", (_case, history, expected) => {
    const wait = new HistoryWait(3);
    ["a", "b", "c", "d", "e"].forEach((line, i) => wait.line(at(i + 1, line)));
    expect(shown(wait.release(history))).toEqual(expected);
  });

  it("folds everything held, given up or not, into the host's skip count", () => {
    const wait = new HistoryWait(2);
    ["a", "b", "c"].forEach((line, i) => wait.line(at(i + 1, line)));
    wait.skipped(10);
    wait.line(at(9, "after"));
    expect(shown(wait.release([]))).toEqual({ skipped: 13, entries: ["after"] });
  });
});
