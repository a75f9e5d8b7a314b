// The core's records in their JSON form. Optional keys are absent (never null) when empty.

export interface Service {
  id: string;
  name: string;
  command: string;
  cwd: string;
  folderLabel?: string;
  port?: number;
  env?: Record<string, string>;
  enabled: boolean;
}

export interface Project {
  id: string;
  name: string;
  color?: string;
  services: Service[];
  createdAt: string;
}

export interface DetectionResult {
  folderLabel: string;
  services: Service[];
  warnings: string[];
}

export type ServiceStatus = "idle" | "starting" | "running" | "crashed" | "stopped";

export interface ServiceState {
  serviceId: string;
  status: ServiceStatus;
  pid?: number;
  startedAt?: string;
  /** How a run that ended by itself ended: its exit code, or the signal that ended it. */
  exitCode?: number;
  signal?: string;
}

/** Lines of a service the page did not receive because it fell behind a flood. */
export interface LogSkip {
  serviceId: string;
  count: number;
}

export interface LogPayload {
  serviceId: string;
  line: string;
  stream: "stdout" | "stderr";
  timestamp: string;
}

export interface PortInfo {
  port: number;
  pid: number;
  command: string;
  address: string;
}

/** A service counts as active while it runs or is being started. */
export function isActive(state: ServiceState | undefined): boolean {
  return state?.status === "running" || state?.status === "starting";
}

/**
 * How a run ended, from its final state: "exited with code 1", "ended by SIGSEGV", or "stopped"
 * for a run ended by a stop request (the core says nothing more then).
 */
export function runEnding(state: ServiceState): string {
  if (state.exitCode !== undefined) return `exited with code ${state.exitCode}`;
  if (state.signal !== undefined) return `ended by ${state.signal}`;
  return "stopped";
}
