import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { logFileName } from "./exportLogs";

describe("the saved file's name", () => {
  // A zone ahead of UTC by a non-whole hour: a name taken from UTC, or from the wrong day, shows.
  let zone: string | undefined;
  beforeEach(() => {
    zone = process.env.TZ;
    process.env.TZ = "Asia/Kolkata";
  });
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    ["api", "2026-03-04T23:59:30Z", "api-20260305-052930.log"],
    ["web", "2026-12-31T18:29:59Z", "web-20261231-235959.log"],
    ["web", "2026-12-31T18:30:00Z", "web-20270101-000000.log"],
    ["a/b\\c:d*e?f\"g<h>i|j", "2026-01-02T03:04:05Z", "a_b_c_d_e_f_g_h_i_j-20260102-083405.log"],
    ["tab\there\nnew\u0000line\u007f", "2026-01-02T03:04:05Z", "tab_here_new_line_-20260102-083405.log"],
    ["café · api (dev)", "2026-01-02T03:04:05Z", "café · api (dev)-20260102-083405.log"],
  ])("%j at %s is %s", (name, instant, expected) => {
    expect(logFileName(name, new Date(instant))).toBe(expected);
  });
});
