// The one way the page calls the core. Each operation sends its command's arguments under the
// command's keys and passes the host's answer, or its rejection, through unchanged: no retry,
// time-out, cache or batching.

import { requireHost, subscribe } from "../host/bridge";
import type {
  DetectionResult,
  EnvironmentVariable,
  LogHistory,
  LogPayload,
  LogSkip,
  PortInfo,
  Project,
  ServiceState,
  ServiceUsage,
} from "./types";

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return requireHost().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export const backendClient = {
  listProjects: () => call<Project[]>("list_projects"),
  detectServices: (path: string) => call<DetectionResult>("detect_services", { path }),
  createProjectFromDetection: (detection: DetectionResult) =>
    call<Project>("create_project_from_detection", { detection }),
  addFolderToProject: (projectId: string, detection: DetectionResult) =>
    call<Project>("add_folder_to_project", { projectId, detection }),
  updateProject: (project: Project) => call<void>("update_project", { project }),
  deleteProject: (projectId: string) => call<void>("delete_project", { projectId }),
  /**
   * The pid when the service started at once; null when it now waits for its dependencies (or
   * was blocked at once). `ignoreBusyPort` starts it even while another process holds its port;
   * `withoutDependencies` starts it at once and nothing else. Each flag is sent only when set.
   */
  startService: (serviceId: string, ignoreBusyPort = false, withoutDependencies = false) =>
    call<number | null>("start_service", {
      serviceId,
      ...(ignoreBusyPort ? { ignoreBusyPort: true } : {}),
      ...(withoutDependencies ? { withoutDependencies: true } : {}),
    }),
  stopService: (serviceId: string) => call<void>("stop_service", { serviceId }),
  /** Stops every active service of the project, dependents first; settles once all have ended. */
  stopProject: (projectId: string) => call<void>("stop_project", { projectId }),
  /** The services that run or are stopping (the page loads its run states with listServiceStates). */
  listRunning: () => call<ServiceState[]>("list_running"),
  /**
   * The state of every active service, and the last final state of every other service that has
   * run since the core started.
   */
  listServiceStates: () => call<ServiceState[]>("list_service_states"),
  /** The service's last samples, oldest first; none for a service that does not run. */
  getServiceUsage: (serviceId: string) => call<ServiceUsage[]>("get_service_usage", { serviceId }),
  /** What the service's next start would get, from what is stored, sorted by name. */
  getServiceEnvironment: (serviceId: string) =>
    call<EnvironmentVariable[]>("get_service_environment", { serviceId }),
  getRecentLogs: (serviceId: string) => call<LogPayload[]>("get_recent_logs", { serviceId }),
  /** Lines from the service's log files, newest page first; `before` from an earlier answer. */
  getLogHistory: (serviceId: string, before?: string, limit?: number) =>
    call<LogHistory>("get_log_history", {
      serviceId,
      ...(before !== undefined && { before }),
      ...(limit !== undefined && { limit }),
    }),
  /** Empties the service's recent lines and deletes its log files. */
  clearLog: (serviceId: string) => call<void>("clear_log", { serviceId }),
  listListeningPorts: () => call<PortInfo[]>("list_listening_ports"),
  killPortProcess: (pid: number, force: boolean) =>
    call<void>("kill_port_process", { pid, force }),

  /** Every captured output line; the result ends the subscription. */
  onServiceLog: (handler: (log: LogPayload) => void) =>
    subscribe<LogPayload>(requireHost(), "service-log", handler),
  /** How many lines of a service the page was too slow to receive, in their place among the lines. */
  onServiceLogSkipped: (handler: (skip: LogSkip) => void) =>
    subscribe<LogSkip>(requireHost(), "service-log-skipped", handler),
  /** The host's events come back after a break; some may have been missed. */
  onHostReconnected: (handler: () => void) => subscribe<unknown>(requireHost(), "host-reconnected", handler),
  /** The host refuses this page's token; "host-reconnected" follows if it is taken again. */
  onHostRefused: (handler: () => void) => subscribe<unknown>(requireHost(), "host-refused", handler),
  /** Every run-state change the core reports; the result ends the subscription. */
  onServiceStatus: (handler: (state: ServiceState) => void) =>
    subscribe<ServiceState>(requireHost(), "service-status", handler),
  /** A resource sample of each running service every 2 s; none after a run's final status. */
  onServiceUsage: (handler: (usage: ServiceUsage) => void) =>
    subscribe<ServiceUsage>(requireHost(), "service-usage", handler),
};

export type BackendClient = typeof backendClient;
