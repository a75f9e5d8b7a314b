// The core's records in their JSON form. Optional keys are absent (never null) when empty.

export interface Service {
  id: string;
  name: string;
  command: string;
  cwd: string;
  folderLabel?: string;
  port?: number;
  /** Its own variables, set over everything else. */
  env?: Record<string, string>;
  /** Env files loaded in order at every start, relative to `cwd` or absolute; absent when none. */
  envFiles?: string[];
  enabled: boolean;
  /** What the core does when a run ends by itself with a failure; absent means "never". */
  restart?: RestartPolicy;
  /** Services of the same project that must be ready before this one starts. */
  dependsOn?: string[];
  /** When this service counts as ready; absent: listening on its port, or started. */
  readyWhen?: ReadyCheck;
  /** False: no notification when it crashes. Absent means true; stored only when false. */
  notify?: boolean;
}

export type RestartPolicy = "never" | "on-crash";

export type ReadyCheck =
  | { kind: "listening"; port?: number }
  | { kind: "log-line"; pattern: string }
  | { kind: "http"; path: string }
  | { kind: "started" }
  | { kind: "completed" };

/**
 * One variable of the environment a service's next start would get. `source` is "corvel" (the
 * program's own environment), an env file as listed in `envFiles`, or "service" (its own env).
 * A value a later source replaced comes right after the one that won, with `overridden`.
 */
export interface EnvironmentVariable {
  name: string;
  value: string;
  source: string;
  overridden?: true;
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

/**
 * "waiting": started, but waits for its dependencies to be ready (no process yet). "blocked": a
 * dependency ended without being ready, or its own start was refused after waiting; final.
 */
export type ServiceStatus = "idle" | "waiting" | "starting" | "running" | "stopping" | "crashed" | "stopped" | "blocked";

export interface ServiceState {
  serviceId: string;
  status: ServiceStatus;
  pid?: number;
  startedAt?: string;
  /** How a run that ended by itself ended: its exit code, or the signal that ended it. */
  exitCode?: number;
  signal?: string;
  /** On a crashed state: when the core tries again (absent once it gave up or has no policy). */
  restartAt?: string;
  /** Restarts made in the current row of crashes; kept on a restarted run's states for its first 30 s. */
  restarts?: number;
  /** How many restarts in a row the core makes: with `restartAt`, and on the state it gave up with. */
  restartLimit?: number;
  /** Only on the final "crashed" of a service the core stopped restarting at its limit. */
  gaveUp?: true;
  /**
   * The TCP ports the run's processes listen on, sorted; only while there is one. A new set
   * comes as another "running" state of the same run (same pid and start time).
   */
  ports?: number[];
  /** While the run counts as ready: since when. */
  readyAt?: string;
  /**
   * The run was ready and stopped being so while its processes live (its port closed, or its
   * HTTP check kept failing): since when. Any service with a port may have it.
   */
  unreadySince?: string;
  /** On "waiting": ids of the dependencies not ready yet. */
  waitingFor?: string[];
  /** On "blocked": the dependency that ended; absent when the service's own start was refused. */
  blockedBy?: string;
  /** On "blocked": why, as a sentence ("db crashed", "migrate exited with code 1"). */
  reason?: string;
}

/** One resource reading of a running service, over its whole process tree. */
export interface ServiceUsage {
  serviceId: string;
  /** One decimal; above 100 when the tree uses more than one core. */
  cpuPercent: number;
  memoryBytes: number;
  processes: number;
  timestamp: string;
}

/** Lines of a service the page did not receive because it fell behind a flood. */
export interface LogSkip {
  serviceId: string;
  count: number;
}

export interface LogPayload {
  serviceId: string;
  line: string;
  /**
   * "run": a run's start or end as the log file keeps it ("run started: {command}", "run ended:
   * {how}", "run not started: {why}"), only in the file history. "notice": a line of Corvel's own
   * about the log (a log file that could not be written).
   */
  stream: "stdout" | "stderr" | "run" | "notice";
  timestamp: string;
}

/** A page of a service's log files, oldest first; `before` asks for the page before it. */
export interface LogHistory {
  lines: LogPayload[];
  /** Null when nothing older is left. */
  before: string | null;
}

export interface PortInfo {
  port: number;
  pid: number;
  command: string;
  address: string;
  /** The running service (and its project) whose process this is. */
  serviceId?: string;
  projectId?: string;
  /** The process is Corvel itself. */
  own?: boolean;
}

/** A run state as the page keeps it: the core's as received, or one the page wrote itself. */
export interface RunState extends ServiceState {
  /** Only on the page's own "crashed" for a start the core refused: the core's text. */
  notStarted?: string;
}

/** Crashed, and the core will start it again by itself at `restartAt`. */
export function isRestartPending(state: ServiceState | undefined): boolean {
  return state?.status === "crashed" && state.restartAt !== undefined;
}

/** A run is on its way or under way: being started or running (one waiting has no process yet). */
export function isStartedOrRunning(state: ServiceState | undefined): boolean {
  return state?.status === "running" || state?.status === "starting";
}

/**
 * A service counts as active while it runs, is being started, waits for its dependencies or for
 * its restart: each needs a stop to end it (a stop cancels a wait). One already stopping needs none.
 */
export function isActive(state: ServiceState | undefined): boolean {
  return isStartedOrRunning(state) || state?.status === "waiting" || isRestartPending(state);
}

/**
 * How a run ended, from its final state: "exited with code 1", "ended by SIGSEGV", "not started:
 * {why}" for a start the core refused, "blocked: {why}" for one whose dependency let it down, or
 * "stopped" for a run ended by a stop request (the core says nothing more then).
 */
export function runEnding(state: RunState): string {
  if (state.status === "blocked") return state.reason === undefined ? "blocked" : `blocked: ${state.reason}`;
  if (state.exitCode !== undefined) return `exited with code ${state.exitCode}`;
  if (state.signal !== undefined) return `ended by ${state.signal}`;
  if (state.notStarted !== undefined) return `not started: ${state.notStarted}`;
  return "stopped";
}

/**
 * Whether a final state says how its run ended (an exit code, a signal, a refused start, a block), so
 * that a log view opened later can still tell; a bare "stopped" may be the page's own, for a
 * service that never ran.
 */
export function tellsEnding(state: RunState | undefined): state is RunState {
  if (state?.status === "blocked") return true;
  return (
    (state?.status === "crashed" || state?.status === "stopped") &&
    (state.exitCode !== undefined || state.signal !== undefined || state.notStarted !== undefined)
  );
}
