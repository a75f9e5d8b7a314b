// Who holds a listed port, as the ports panel names it, and which rows its filter keeps.

import type { HostServices } from "../host/services";
import { findService, type ServiceInProject } from "../state/projectDerived";
import type { PortInfo, Project } from "../state/types";

/** Why Corvel's own row cannot be killed from the panel. */
export const OWN_PROCESS_NOTE = "Ending Corvel here would close this dashboard";

/**
 * The stored service (with its project) whose running process holds the row's port; null for
 * Corvel itself, any other process, or a service no stored project has any more.
 */
export function portService(row: PortInfo, projects: readonly Project[]): ServiceInProject | null {
  if (row.own || row.serviceId === undefined) return null;
  // A service belongs to one project, so its id alone finds both.
  return findService(projects, row.serviceId) ?? null;
}

/**
 * "web · Shop" for a process of a running service, Corvel itself as the host it runs in, null
 * for any other process (or a service no stored project has).
 */
export function portOwner(row: PortInfo, projects: readonly Project[], host: HostServices["kind"]): string | null {
  if (row.own) return host === "desktop" ? "Corvel (this window)" : "Corvel (this server)";
  const found = portService(row, projects);
  return found ? `${found.service.name} · ${found.project.name}` : null;
}

/** A row the filter keeps: its port, process, pid or owner holds the text, in any case. */
export function matchesFilter(row: PortInfo, owner: string | null, filter: string): boolean {
  const wanted = filter.trim().toLowerCase();
  if (wanted === "") return true;
  return [`:${row.port}`, row.command, String(row.pid), owner ?? ""].some((field) =>
    field.toLowerCase().includes(wanted),
  );
}
