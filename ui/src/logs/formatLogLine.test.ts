import { describe, expect, it } from "vitest";
import type { LogPayload } from "../state/types";
import { formatLogLine } from "./formatLogLine";

const log = (line: string, stream: LogPayload["stream"]): LogPayload => ({
  serviceId: "s1",
  line,
  stream,
  timestamp: "2026-01-01T00:00:00.000000+00:00",
});

describe("formatLogLine", () => {
  it.each([
    ["standard output unchanged", log("ready on :3000", "stdout"), "ready on :3000"],
    ["standard error wrapped in red, then reset", log("boom", "stderr"), "\x1b[31mboom\x1b[0m"],
    ["an empty error line still resets", log("", "stderr"), "\x1b[31m\x1b[0m"],
    ["the service's own colour codes kept", log("\x1b[32mok\x1b[39m done", "stdout"), "\x1b[32mok\x1b[39m done"],
    [
      "own codes inside an error line kept, reset last",
      log("\x1b[1mfatal\x1b[22m", "stderr"),
      "\x1b[31m\x1b[1mfatal\x1b[22m\x1b[0m",
    ],
  ])("%s", (_name, payload, expected) => {
    expect(formatLogLine(payload)).toBe(expected);
  });
});
