import { describe, expect, it } from "vitest";
import type { RunState, ServiceState, ServiceUsage } from "../state/types";
import {
  crashTooltip,
  formatMemory,
  restartCountdown,
  sparklinePoints,
  usageFigures,
  usageTooltip,
  usageTotals,
} from "./runInfo";

const sample = (over: Partial<ServiceUsage> = {}): ServiceUsage => ({
  serviceId: "web",
  cpuPercent: 0,
  memoryBytes: 0,
  processes: 1,
  timestamp: "2024-05-03T12:00:00.000000+00:00",
  ...over,
});

describe("usage figures", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1.0 KB"],
    [860_000, "860 KB"],
    [9_949, "9.9 KB"],
    // Rounding to a whole number must not leave a "10.0" or a "1000" behind.
    [9_960, "10 KB"],
    [999_400, "999 KB"],
    [999_600, "1.0 MB"],
    [148_000_000, "148 MB"],
    [1_234_567_890, "1.2 GB"],
    [12_500_000_000, "13 GB"],
    [3_000_000_000_000, "3.0 TB"],
    [4_200_000_000_000_000, "4200 TB"],
  ])("memory %d bytes reads %s", (bytes, text) => {
    expect(formatMemory(bytes)).toBe(text);
  });

  it.each([
    [{ cpuPercent: 0, memoryBytes: 512, processes: 1 }, "0.0% · 512 B", "CPU 0.0% · 512 B · 1 process"],
    [{ cpuPercent: 12.5, memoryBytes: 148_000_000, processes: 3 }, "12.5% · 148 MB", "CPU 12.5% · 148 MB · 3 processes"],
    [{ cpuPercent: 250.3, memoryBytes: 1_200_000_000, processes: 0 }, "250.3% · 1.2 GB", "CPU 250.3% · 1.2 GB · 0 processes"],
  ])("%o shows %s with the tooltip %s", (over, figures, tooltip) => {
    const s = sample(over);
    expect(usageFigures(s.cpuPercent, s.memoryBytes)).toBe(figures);
    expect(usageTooltip(s)).toBe(tooltip);
  });

  it("totals the latest sample of each series, skipping services without one", () => {
    const web = [sample({ cpuPercent: 90, memoryBytes: 1 }), sample({ cpuPercent: 0.1, memoryBytes: 100_000_000 })];
    const api = [sample({ cpuPercent: 0.2, memoryBytes: 50_000_000 })];
    const totals = usageTotals([web, undefined, [], api]);
    expect(totals).toMatchObject({ memoryBytes: 150_000_000, counted: 2 });
    expect(usageFigures(totals.cpuPercent, totals.memoryBytes)).toBe("0.3% · 150 MB");
    expect(usageTotals([undefined, []])).toEqual({ cpuPercent: 0, memoryBytes: 0, counted: 0 });
  });
});

describe("restart texts", () => {
  const now = Date.parse("2024-05-03T12:00:00.000Z");
  const crashed = (over: Partial<ServiceState>): ServiceState => ({ serviceId: "web", status: "crashed", ...over });

  it.each([
    ["the first wait, in whole seconds rounded up", { restartAt: "2024-05-03T12:00:02.100000+00:00", restarts: 0, restartLimit: 5 }, "Restarting in 3s (1 of 5)"],
    ["the last attempt", { restartAt: "2024-05-03T12:00:08Z", restarts: 4, restartLimit: 5 }, "Restarting in 8s (5 of 5)"],
    ["the core's own limit", { restartAt: "2024-05-03T12:00:04Z", restarts: 1, restartLimit: 3 }, "Restarting in 4s (2 of 3)"],
    ["a restart time already passed", { restartAt: "2024-05-03T11:59:58Z", restarts: 1, restartLimit: 5 }, "Restarting in 0s (2 of 5)"],
    ["no count yet", { restartAt: "2024-05-03T12:00:01Z", restartLimit: 5 }, "Restarting in 1s (1 of 5)"],
    ["no limit told: no count", { restartAt: "2024-05-03T12:00:01Z", restarts: 2 }, "Restarting in 1s"],
    ["an unreadable time", { restartAt: "soon", restarts: 2, restartLimit: 5 }, "Restarting in 0s (3 of 5)"],
  ])("countdown: %s", (_, over, text) => {
    expect(restartCountdown(crashed(over), now)).toBe(text);
  });

  const gaveUp = { gaveUp: true, restartLimit: 5 } as const;

  it.each<[string, RunState | undefined, string | undefined]>([
    ["gave up after an exit code", crashed({ exitCode: 1, restarts: 5, ...gaveUp }), "Exited with code 1 · gave up after 5 restarts"],
    ["gave up after a signal", crashed({ signal: "SIGSEGV", restarts: 5, ...gaveUp }), "Ended by SIGSEGV · gave up after 5 restarts"],
    ["gave up, the ending unknown", crashed({ restarts: 3, gaveUp: true, restartLimit: 3 }), "Gave up after 3 restarts"],
    ["still waiting for the fifth attempt", crashed({ exitCode: 1, restarts: 4, restartAt: "2024-05-03T12:00:08Z", restartLimit: 5 }), "Exited with code 1"],
    // Only the core says it gave up; five restarts in a row alone do not.
    ["a restarted run that crashed without a policy left", crashed({ exitCode: 2, restarts: 5 }), "Exited with code 2"],
    ["a start the core refused", { serviceId: "web", status: "crashed", notStarted: "Port 3000 is already in use by node (pid 41)" }, "Not started: Port 3000 is already in use by node (pid 41)"],
    ["a crash with nothing told", crashed({}), undefined],
    ["a stopped service, whatever its count", { serviceId: "web", status: "stopped", restarts: 5 }, undefined],
    ["no state", undefined, undefined],
  ])("tooltip: %s", (_, state, text) => {
    expect(crashTooltip(state)).toBe(text);
  });
});

describe("sparklinePoints", () => {
  const at = (seconds: number, memoryBytes: number) =>
    sample({ memoryBytes, timestamp: new Date(Date.parse("2024-05-03T12:00:00Z") + seconds * 1000).toISOString() });

  it("spans the two minutes before the latest sample, memory from low (bottom) to high (top)", () => {
    // The first sample lies beyond two minutes and is left out; its high value must not scale the rest.
    const samples = [at(-130, 900), at(-120, 100), at(-60, 300), at(0, 200)];
    expect(sparklinePoints(samples, 60, 10)).toBe("0,10 30,0 60,5");
  });

  it("fills the box with a young run's few samples", () => {
    expect(sparklinePoints([at(-4, 100), at(-2, 300), at(0, 200)], 60, 10)).toBe("0,10 30,0 60,5");
  });

  it("draws a flat line in the middle, and nothing with fewer than two samples", () => {
    expect(sparklinePoints([at(-2, 5), at(0, 5)], 60, 10)).toBe("0,5 60,5");
    expect(sparklinePoints([at(0, 5)], 60, 10)).toBe("");
    expect(sparklinePoints([], 60, 10)).toBe("");
  });
});
