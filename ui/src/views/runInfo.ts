// Texts and shapes of a run's extras: the usage figures, the restart countdown and the give-up
// note. Plain functions of the samples and states, so rows and headers only pick and render.

import { crashReason, parseTimestamp } from "../state/projectDerived";
import type { RunState, Service, ServiceState, ServiceUsage } from "../state/types";

const MEMORY_UNITS = ["KB", "MB", "GB", "TB"];

/** A number as shown with a unit: one decimal below 10, a whole number from there. */
const figure = (value: number) => (value < 9.95 ? value.toFixed(1) : String(Math.round(value)));

/** Bytes, 1000-based: "512 B", "860 KB", "148 MB", "1.2 GB". */
export function formatMemory(bytes: number): string {
  if (!(bytes >= 1000)) return `${Math.max(0, Math.round(bytes || 0))} B`;
  let value = bytes / 1000;
  let unit = 0;
  // Moves up while the rounded figure would read 1000 or more ("1000 KB" is "1.0 MB").
  while (unit < MEMORY_UNITS.length - 1 && Math.round(value) >= 1000) {
    value /= 1000;
    unit += 1;
  }
  return `${figure(value)} ${MEMORY_UNITS[unit]}`;
}

/** "12.5": the core's one decimal, also above 100 for more than one core. */
export function formatCpu(cpuPercent: number): string {
  return cpuPercent.toFixed(1);
}

/** The row's and header's short figures: "12.5% · 148 MB". */
export function usageFigures(cpuPercent: number, memoryBytes: number): string {
  return `${formatCpu(cpuPercent)}% · ${formatMemory(memoryBytes)}`;
}

/** The usage tooltip: "CPU 12.5% · 148 MB · 3 processes". */
export function usageTooltip(sample: ServiceUsage): string {
  const processes = `${sample.processes} process${sample.processes === 1 ? "" : "es"}`;
  return `CPU ${usageFigures(sample.cpuPercent, sample.memoryBytes)} · ${processes}`;
}

export interface UsageTotals {
  cpuPercent: number;
  memoryBytes: number;
  /** How many services had a sample. */
  counted: number;
}

/** Sums of the latest sample of each series given; services without samples add nothing. */
export function usageTotals(series: readonly (readonly ServiceUsage[] | undefined)[]): UsageTotals {
  let cpuPercent = 0;
  let memoryBytes = 0;
  let counted = 0;
  for (const samples of series) {
    const latest = samples?.at(-1);
    if (!latest) continue;
    cpuPercent += latest.cpuPercent;
    memoryBytes += latest.memoryBytes;
    counted += 1;
  }
  return { cpuPercent, memoryBytes, counted };
}

/**
 * "Restarting in 4s (2 of 5)" while a crashed service waits, counting down to its restart time;
 * the attempt and the core's limit from the state (the count is left out without a limit).
 */
export function restartCountdown(state: ServiceState, now: number): string {
  const left = Math.ceil((parseTimestamp(state.restartAt ?? "") - now) / 1000);
  const seconds = Number.isFinite(left) ? Math.max(0, left) : 0;
  const attempt = state.restartLimit === undefined ? "" : ` (${(state.restarts ?? 0) + 1} of ${state.restartLimit})`;
  return `Restarting in ${seconds}s${attempt}`;
}

/** The core stopped restarting a service that kept crashing. */
export function hasGivenUp(state: ServiceState | undefined): boolean {
  return state?.status === "crashed" && state.gaveUp === true;
}

/** The crashed row's tooltip: how the run ended, and that the core gave up restarting it. */
export function crashTooltip(state: RunState | undefined): string | undefined {
  const reason = crashReason(state);
  if (!hasGivenUp(state)) return reason;
  const note = `gave up after ${state!.restarts ?? state!.restartLimit} restarts`;
  return reason === undefined ? note.charAt(0).toUpperCase() + note.slice(1) : `${reason} · ${note}`;
}

/** The ports a running service listens on now; none while it does not run. */
export function listeningPorts(state: ServiceState | undefined): readonly number[] {
  return state?.status === "running" ? (state.ports ?? []) : [];
}

/**
 * The port worth storing as the service's own: the one it listens on when that is exactly one
 * and not the configured port; null otherwise (several leave the choice to the edit dialog).
 */
export function portToAdopt(service: Service, state: ServiceState | undefined): number | null {
  const ports = listeningPorts(state);
  return ports.length === 1 && ports[0] !== service.port ? ports[0]! : null;
}

/** The span of memory the sparkline draws, in ms before the latest sample. */
export const SPARKLINE_SPAN = 120_000;

/**
 * The sparkline's points ("x,y x,y …") in a width × height box: time runs left to right over the
 * samples of the two minutes before the latest one (a young run's few seconds fill the box too),
 * memory bottom to top between its low and high there (a flat line in the middle when it does not
 * change). Empty with fewer than two samples.
 */
export function sparklinePoints(samples: readonly ServiceUsage[], width: number, height: number): string {
  const points = samples
    .map((s) => ({ at: parseTimestamp(s.timestamp), memory: s.memoryBytes }))
    .filter((p) => Number.isFinite(p.at));
  const end = points.at(-1)?.at ?? 0;
  const shown = points.filter((p) => p.at >= end - SPARKLINE_SPAN && p.at <= end);
  if (shown.length < 2) return "";
  const start = shown[0]!.at;
  const span = end - start;
  const low = Math.min(...shown.map((p) => p.memory));
  const high = Math.max(...shown.map((p) => p.memory));
  const round = (n: number) => Math.round(n * 10) / 10;
  return shown
    .map((p) => {
      const x = span > 0 ? ((p.at - start) / span) * width : width;
      const y = high === low ? height / 2 : height - ((p.memory - low) / (high - low)) * height;
      return `${round(x)},${round(y)}`;
    })
    .join(" ");
}
