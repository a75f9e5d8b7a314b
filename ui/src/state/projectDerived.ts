// Values a project card shows, derived from the stored project and the known run states. Plain
// functions, recomputed on every render: projects are few.

import { ROOT_FOLDER_LABEL } from "./projectStore";
import {
  runEnding,
  tellsEnding,
  type Project,
  type RunState,
  type Service,
  type ServiceState,
  type ServiceStatus,
} from "./types";

export type StateMap = Readonly<Record<string, RunState | undefined>>;

/** A service without a known state has never run here. */
export function statusOf(state: ServiceState | undefined): ServiceStatus {
  return state?.status ?? "idle";
}

/**
 * The project's overall status, from its enabled services only: trouble shows first, then a
 * change under way over "running".
 */
export function aggregateStatus(services: readonly Service[], states: StateMap): ServiceStatus {
  const statuses = services.filter((s) => s.enabled).map((s) => statusOf(states[s.id]));
  for (const status of ["crashed", "blocked", "starting", "waiting", "stopping", "running"] as const) {
    if (statuses.includes(status)) return status;
  }
  if (statuses.length > 0 && statuses.every((s) => s === "stopped")) return "stopped";
  return "idle";
}

/**
 * Ids of the services that run now, enabled or not; one still starting, or crashed and waiting
 * for its restart, does not count.
 */
export function runningIds(services: readonly Service[], states: StateMap): string[] {
  return services.filter((s) => statusOf(states[s.id]) === "running").map((s) => s.id);
}

export function runningCount(services: readonly Service[], states: StateMap): number {
  return runningIds(services, states).length;
}

export function enabledCount(services: readonly Service[]): number {
  return services.filter((s) => s.enabled).length;
}

/** The group a service belongs to: its folder label, "(root)" when it has none. */
export function folderKey(service: Service): string {
  return service.folderLabel ?? ROOT_FOLDER_LABEL;
}

export interface FolderGroupOf {
  key: string;
  services: Service[];
}

/** Groups in the order their key first occurs; services keep their order within a group. */
export function groupByFolder(services: readonly Service[]): FolderGroupOf[] {
  const groups = new Map<string, Service[]>();
  for (const service of services) {
    const key = folderKey(service);
    const group = groups.get(key);
    if (group) group.push(service);
    else groups.set(key, [service]);
  }
  return [...groups].map(([key, members]) => ({ key, services: members }));
}

/** "1 folder", "2 folders": the singular exactly when the count is 1. */
export function countOf(count: number, singular: string): string {
  return `${count} ${singular}${count === 1 ? "" : "s"}`;
}

// The core writes up to nine fraction digits and "+00:00"; the page writes ISO text with "Z".
// Date.parse is only required to read three digits, so the fraction is cut to milliseconds first.
const RFC3339 = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$/i;

/** Milliseconds since the epoch of an RFC 3339 time stamp, NaN when it cannot be read. */
export function parseTimestamp(text: string): number {
  const match = RFC3339.exec(text.trim());
  if (!match) return Number.NaN;
  const millis = (match[2] ?? "").slice(0, 3).padEnd(3, "0");
  return Date.parse(`${match[1]}.${millis}${match[3]!.toUpperCase()}`);
}

/** How long a service has run, from its start time stamp to `now` (ms since the epoch). */
export function formatUptime(startedAt: string, now: number): string {
  const elapsed = now - parseTimestamp(startedAt);
  if (!(elapsed >= 0)) return "0s";
  const s = Math.floor(elapsed / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ${s % 60}s`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ${m % 60}m`;
  return `${Math.floor(h / 24)}d ${h % 24}h`;
}

/** A running service's local address: plain HTTP to the loopback host, no path. */
export function serviceAddress(port: number): string {
  return `http://localhost:${port}`;
}

/**
 * The name a rename sends: the typed text trimmed, or null (send nothing) when that is blank
 * or the current name.
 */
export function renamedTo(typed: string, current: string): string | null {
  const name = typed.trim();
  return name === "" || name === current ? null : name;
}

/** Pressing a row's logs button: the same service again closes the panel, another switches it. */
export function toggleLogSelection(selected: string | null, serviceId: string): string | null {
  return selected === serviceId ? null : serviceId;
}

/** The service whose log panel shows: none once the selected service left the project. */
export function selectedLogService(selected: string | null, services: readonly Service[]): Service | null {
  if (selected === null) return null;
  return services.find((s) => s.id === selected) ?? null;
}

/**
 * The crashed row's tooltip: "Exited with code 1", "Ended by SIGSEGV", "Not started: {why}";
 * none without a reason.
 */
export function crashReason(state: RunState | undefined): string | undefined {
  if (state?.status !== "crashed" || !tellsEnding(state)) return undefined;
  const ending = runEnding(state);
  return ending.charAt(0).toUpperCase() + ending.slice(1);
}

export interface ServiceInProject {
  project: Project;
  service: Service;
}

/** A service by its id, with the project it belongs to; undefined when no project has it. */
export function findService(projects: readonly Project[], serviceId: string): ServiceInProject | undefined {
  for (const project of projects) {
    const service = project.services.find((s) => s.id === serviceId);
    if (service) return { project, service };
  }
  return undefined;
}

/**
 * The services in an order where each comes after those it depends on, otherwise as listed. A
 * circle (which the core refuses to store) is cut where it closes.
 */
export function startOrder(services: readonly Service[]): Service[] {
  const byId = new Map(services.map((s) => [s.id, s]));
  const placed = new Set<string>();
  const visiting = new Set<string>();
  const order: Service[] = [];
  const place = (service: Service) => {
    if (placed.has(service.id) || visiting.has(service.id)) return;
    visiting.add(service.id);
    for (const id of service.dependsOn ?? []) {
      const dependency = byId.get(id);
      if (dependency) place(dependency);
    }
    visiting.delete(service.id);
    placed.add(service.id);
    order.push(service);
  };
  services.forEach(place);
  return order;
}

/** What a project's rows need to speak of dependencies. */
export interface DependencyFacts {
  /** Each service's name by its id. */
  names: Readonly<Record<string, string>>;
  /** Ids of the services another service of the project depends on. */
  dependedOn: ReadonlySet<string>;
}

export function dependencyFacts(services: readonly Service[]): DependencyFacts {
  return {
    names: Object.fromEntries(services.map((s) => [s.id, s.name])),
    dependedOn: new Set(services.flatMap((s) => s.dependsOn ?? [])),
  };
}

/** "db, cache": the services' names, joined; an id the project does not know stands for itself. */
export function namesOf(ids: readonly string[], names: Readonly<Record<string, string>>): string {
  return ids.map((id) => names[id] ?? id).join(", ");
}
