import { describe, expect, it } from "vitest";
import { inTimeZone } from "../testing/timeZone";
import { logFileName } from "./exportLogs";

describe("the saved file's name", () => {
  // A zone ahead of UTC by a non-whole hour: a name taken from UTC, or from the wrong day, shows.
  inTimeZone("Asia/Kolkata");

  it.each([
    // The local time of the save.
    ["Shop", "api", "2026-03-04T23:59:30Z", "Shop-api-20260305-052930.log"],
    ["Shop", "web", "2026-12-31T18:29:59Z", "Shop-web-20261231-235959.log"],
    ["Shop", "web", "2026-12-31T18:30:00Z", "Shop-web-20270101-000000.log"],
    // Same service name, different projects: different files.
    ["Shop", "Frontend (Vite)", "2026-01-02T03:04:05Z", "Shop-Frontend (Vite)-20260102-083405.log"],
    ["Blog", "Frontend (Vite)", "2026-01-02T03:04:05Z", "Blog-Frontend (Vite)-20260102-083405.log"],
    // Slashes, colons and the rest that some system refuses each become a dash.
    ["apps/shop", "a\\b/c", "2026-01-02T03:04:05Z", "apps-shop-a-b-c-20260102-083405.log"],
    ["db: main", 'a*b?c"d<e>f|g', "2026-01-02T03:04:05Z", "db- main-a-b-c-d-e-f-g-20260102-083405.log"],
    ["tab\there", "new\nline\u0000x\u007fy\u009bz", "2026-01-02T03:04:05Z", "tab-here-new-line-x-y-z-20260102-083405.log"],
    // Nothing left of a name: it is left out; of both, the file still has a name.
    ["Shop", "<>|", "2026-01-02T03:04:05Z", "Shop-20260102-083405.log"],
    ['*?:"', "api", "2026-01-02T03:04:05Z", "api-20260102-083405.log"],
    ["", "///", "2026-01-02T03:04:05Z", "logs-20260102-083405.log"],
    // No hidden file, and no doubled separators from dots, dashes or spaces at a name's ends.
    [".config", "...", "2026-01-02T03:04:05Z", "config-20260102-083405.log"],
    [" shop/ ", "-api-", "2026-01-02T03:04:05Z", "shop-api-20260102-083405.log"],
    // Letters of any script, emoji, spaces and parentheses are kept as they are.
    ["Café Ünïcode", "フロント (dev) 🚀", "2026-01-02T03:04:05Z", "Café Ünïcode-フロント (dev) 🚀-20260102-083405.log"],
  ])("%j and %j at %s: %s", (project, service, instant, expected) => {
    expect(logFileName(project, service, new Date(instant))).toBe(expected);
  });
});
