import { describe, expect, it } from "vitest";
import type { LogPayload } from "../state/types";
import { foreground, linePrefixes, mergeByTime, plainLogLine } from "./allLogs";
import { logText, runBoundaryText } from "./formatLogLine";
import { withoutEscapes } from "./plainText";

const log = (line: string, stream: LogPayload["stream"] = "stdout", timestamp = "2026-01-01T00:00:00.000000+00:00"): LogPayload => ({
  serviceId: "api",
  line,
  stream,
  timestamp,
});

describe("the prefix that leads each service's lines", () => {
  const sources = [
    { id: "s1", name: "api", color: "#8bc34a" },
    { id: "s2", name: "frontend", color: "#bd34fe" },
    { id: "s3", name: "db", color: "not a colour" },
  ];

  it("pads every name to the longest one before the separator", () => {
    const prefixes = linePrefixes(sources);
    expect(["s1", "s2", "s3"].map((id) => withoutEscapes(prefixes.get(id)!))).toEqual([
      "api      | ",
      "frontend | ",
      "db       | ",
    ]);
  });

  it("writes the name in its colour, resets before and after it, and dims the separator", () => {
    expect(linePrefixes(sources).get("s1")).toBe("\x1b[0m\x1b[38;2;139;195;74mapi     \x1b[0m\x1b[2m | \x1b[0m");
  });

  it.each([
    ["#8bc34a", "\x1b[38;2;139;195;74m"],
    ["#FFFFFF", "\x1b[38;2;255;255;255m"],
    ["#000000", "\x1b[38;2;0;0;0m"],
    // Anything but #rrggbb leaves the name in the terminal's own colour.
    ["#fff", ""],
    ["rebeccapurple", ""],
    ["#12345g", ""],
  ])("%s as a foreground escape: %j", (color, expected) => {
    expect(foreground(color)).toBe(expected);
  });
});

describe("how each kind of line reads", () => {
  it.each([
    ["run started: npm run dev -- --port 4000", "— run started —"],
    ["run ended: exited with code 1", "— exited with code 1 —"],
    ["run ended: stopped", "— stopped —"],
    ["run not started: Port 4000 is already in use", "— not started: Port 4000 is already in use —"],
    // A boundary of a form not known yet still reads as one.
    ["run paused", "— run paused —"],
  ])("the boundary %j as %j", (line, expected) => {
    expect(runBoundaryText(line)).toBe(expected);
  });

  it.each<[LogPayload["stream"], string, string]>([
    ["stdout", "\x1b[32mready\x1b[39m", "\x1b[32mready\x1b[39m"],
    ["stderr", "boom", "\x1b[31mboom\x1b[0m"],
    ["run", "run ended: ended by SIGSEGV", "\x1b[2m— ended by SIGSEGV —\x1b[0m"],
    ["notice", "The log file could not be written", "\x1b[2mThe log file could not be written\x1b[0m"],
  ])("%s in the terminal", (stream, line, expected) => {
    expect(logText(log(line, stream))).toBe(expected);
  });

  it.each<[LogPayload["stream"], string, string]>([
    ["stdout", "\x1b[1;38;5;208mwarn\x1b[0m: slow", "api | warn: slow"],
    ["stderr", "boom", "api | boom"],
    ["run", "run started: npm run dev", "api | — run started —"],
    ["notice", "The log file could not be written", "api | The log file could not be written"],
  ])("%s as Copy and Save give it: name, separator, plain text", (stream, line, expected) => {
    expect(plainLogLine("api", log(line, stream))).toBe(expected);
  });
});

describe("merging the services' histories by time", () => {
  const at = (second: number, line: string) => ({ line, timestamp: `2026-01-01T00:00:${String(second).padStart(2, "0")}.000000+00:00` });
  const lines = (merged: { line: string }[]) => merged.map((entry) => entry.line);

  it.each([
    ["interleaves by time stamp", [[at(1, "a1"), at(4, "a4")], [at(2, "b2"), at(3, "b3"), at(5, "b5")]], ["a1", "b2", "b3", "a4", "b5"]],
    ["puts the earlier page first on equal stamps", [[at(2, "a"), at(2, "a again")], [at(1, "b"), at(2, "b")]], ["b", "a", "a again", "b"]],
    ["keeps a page's own order where its stamps fall back", [[at(5, "a5"), at(3, "a3")], [at(4, "b4")]], ["b4", "a5", "a3"]],
    ["takes empty pages", [[], [at(1, "b")], []], ["b"]],
    ["takes no pages", [], []],
  ])("%s", (_case, pages, expected) => {
    expect(lines(mergeByTime(pages))).toEqual(expected);
  });
});
