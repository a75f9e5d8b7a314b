// Texts of a service's readiness and of its dependencies, as its row shows them: plain functions
// of the service, its state and its project's names, so the row only picks and renders.

import { namesOf, parseTimestamp } from "../state/projectDerived";
import type { ReadyCheck, Service, ServiceState } from "../state/types";

/** A mark's visible word and its tooltip. */
export interface Mark {
  text: string;
  tooltip: string;
}

/** The check that decides when the service is ready: its own, or the one its absence stands for. */
export function readyCheckOf(service: Service): ReadyCheck {
  return service.readyWhen ?? (service.port !== undefined ? { kind: "listening" } : { kind: "started" });
}

/**
 * Readiness matters for a service that says when it is ready, depends on others or is depended
 * on; a project without dependencies is spared the marks.
 */
export function countsReadiness(service: Service, dependedOn: boolean): boolean {
  return service.readyWhen !== undefined || (service.dependsOn?.length ?? 0) > 0 || dependedOn;
}

/** "Waiting for port 5432", "Waiting for /health to answer": what a run that is not ready awaits. */
export function awaitedText(service: Service): string {
  const check = readyCheckOf(service);
  switch (check.kind) {
    case "listening": {
      const port = check.port ?? service.port;
      return port === undefined ? "Waiting for its port" : `Waiting for port ${port}`;
    }
    case "log-line":
      return `Waiting for a line matching ${check.pattern}`;
    case "http":
      return `Waiting for ${check.path} to answer`;
    case "started":
      return "Waiting for it to start";
    case "completed":
      return "Waiting for it to finish successfully";
  }
}

/** "Ready in 1.4 s", from the run's start to its readiness; plain "Ready" when a time is unreadable. */
function readyTooltip(state: ServiceState): string {
  const took = parseTimestamp(state.readyAt ?? "") - parseTimestamp(state.startedAt ?? "");
  if (!Number.isFinite(took)) return "Ready";
  return `Ready in ${(Math.max(0, took) / 1000).toFixed(1)} s`;
}

export interface ReadinessMark extends Mark {
  ready: boolean;
}

/**
 * "Ready" or "Not ready yet" for a running service whose readiness matters; none otherwise, and
 * none for one that was ready and lost it (its own mark says more).
 */
export function readinessMark(
  service: Service,
  state: ServiceState | undefined,
  dependedOn: boolean,
): ReadinessMark | null {
  if (state?.status !== "running" || !countsReadiness(service, dependedOn)) return null;
  if (state.readyAt !== undefined) return { text: "Ready", tooltip: readyTooltip(state), ready: true };
  if (state.unreadySince !== undefined) return null;
  return { text: "Not ready yet", tooltip: awaitedText(service), ready: false };
}

const two = (n: number) => String(n).padStart(2, "0");

/** "14:03:07" in local time; the text itself when it cannot be read. */
export function clockTime(timestamp: string): string {
  const at = parseTimestamp(timestamp);
  if (!Number.isFinite(at)) return timestamp;
  const date = new Date(at);
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** A running service that was ready and lost it: its port closed, or its HTTP check fails. */
export function unreadyMark(service: Service, state: ServiceState | undefined): Mark | null {
  if (state?.status !== "running" || state.unreadySince === undefined) return null;
  const text = readyCheckOf(service).kind === "http" ? "Check failing" : "Stopped listening";
  return { text, tooltip: `Since ${clockTime(state.unreadySince)}` };
}

/**
 * What the status column says in place of the plain status: "Waiting for db, cache" while the
 * service waits, "Blocked: db crashed" once it cannot start; null otherwise.
 */
export function dependencyStatusText(
  state: ServiceState | undefined,
  names: Readonly<Record<string, string>>,
): string | null {
  if (state?.status === "waiting" && (state.waitingFor?.length ?? 0) > 0) {
    return `Waiting for ${namesOf(state.waitingFor!, names)}`;
  }
  if (state?.status === "blocked" && state.reason !== undefined) return `Blocked: ${state.reason}`;
  return null;
}

/** "after db, cache" for a service that starts after others; null for one that does not. */
export function afterText(service: Service, names: Readonly<Record<string, string>>): string | null {
  const ids = service.dependsOn ?? [];
  return ids.length === 0 ? null : `after ${namesOf(ids, names)}`;
}
