// Runs a suite's tests in a given time zone, and puts the process's zone back after each.

import { afterEach, beforeEach } from "vitest";

export function inTimeZone(zone: string): void {
  let before: string | undefined;
  beforeEach(() => {
    before = process.env.TZ;
    process.env.TZ = zone;
  });
  afterEach(() => {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  });
}
