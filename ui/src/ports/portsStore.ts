// The ports panel's state: the last listing, whether a listing is in flight, and the process
// whose kill (or its service's stop) is in flight. It lives with the page, so a closed panel
// keeps its rows and a reopened one shows them at once while the new listing runs.

import { create } from "zustand";
import { errorText } from "../host/bridge";
import { hostServices, type ConfirmOptions } from "../host/services";
import { backendClient } from "../state/backendClient";
import { notify } from "../state/notificationStore";
import type { ServiceInProject } from "../state/projectDerived";
import { useProjectStore } from "../state/projectStore";
import { isFinal } from "../state/runStates";
import type { PortInfo } from "../state/types";

/** A killed process takes a moment to let go of its socket; list again after this delay. */
export const RELIST_AFTER_KILL_MS = 200;

/** The warning asked before ending the process that holds a row's port. */
export function killConfirmation(row: PortInfo, force: boolean): ConfirmOptions {
  const action = force ? "Force-kill (SIGKILL)" : "Stop gracefully (SIGTERM)";
  return {
    title: force ? "Force-kill process" : "Kill process",
    message: `${row.command} (PID ${row.pid}) is holding port :${row.port}. ${action}?`,
    okLabel: force ? "Force-kill" : "Kill",
    cancelLabel: "Cancel",
  };
}

/**
 * How long the list waits for a stopped service's run to end before listing again anyway (the
 * core's events may have been missed); longer than the longest stop at the core's usual grace.
 */
export const RELIST_AFTER_STOP_LIMIT_MS = 15_000;

/** The question asked before stopping the Corvel service whose process holds a row's port. */
export function stopServiceConfirmation(row: PortInfo, { service, project }: ServiceInProject): ConfirmOptions {
  return {
    title: "Stop service",
    message: `:${row.port} belongs to ${service.name} in ${project.name}. Stop the service?`,
    okLabel: "Stop service",
    cancelLabel: "Cancel",
  };
}

/** Asks in the host's dialog; a dialog that cannot be shown counts as a no, and is reported. */
async function confirmed(options: ConfirmOptions): Promise<boolean> {
  try {
    return await hostServices().confirm(options);
  } catch (error) {
    notify.error(errorText(error));
    return false;
  }
}

/** Settles once the run states say the service's run has ended, or after `limit` ms. */
function runEnded(serviceId: string, limit: number): Promise<void> {
  const ended = () => {
    const state = useProjectStore.getState().states[serviceId];
    return state === undefined || isFinal(state);
  };
  return new Promise((resolve) => {
    if (ended()) return resolve();
    const done = () => {
      clearTimeout(timer);
      unsubscribe();
      resolve();
    };
    const timer = setTimeout(done, limit);
    const unsubscribe = useProjectStore.subscribe(() => {
      if (ended()) done();
    });
  });
}

interface PortsStore {
  /** The last list received, in the core's order (by port). */
  ports: PortInfo[];
  /** True while a listing call is in flight. */
  loading: boolean;
  /** The pid whose kill or stop call is in flight; every row of that process is disabled meanwhile. */
  busyPid: number | null;

  refresh: () => Promise<void>;
  /**
   * Asks first; ends the row's process with SIGTERM, or SIGKILL when forced. True once the
   * process was sent its signal; false when the user declined or the kill failed (reported).
   */
  kill: (row: PortInfo, force: boolean) => Promise<boolean>;
  /**
   * Asks first; stops the Corvel service holding the row's port as its own Stop does, so that its
   * run ends as any stopped run (its processes, its states, its log's end line). True once the
   * core took the stop on; the list is read again when the run has ended.
   */
  stopService: (row: PortInfo, held: ServiceInProject) => Promise<boolean>;
}

export const usePortsStore = create<PortsStore>((set, get) => ({
  ports: [],
  loading: false,
  busyPid: null,

  refresh: async () => {
    // Not queued or cancelled: overlapping listings are possible and the last answer wins.
    set({ loading: true });
    try {
      const ports = await backendClient.listListeningPorts();
      set({ ports });
    } catch (error) {
      notify.error(`Failed to list ports: ${errorText(error)}`);
    } finally {
      set({ loading: false });
    }
  },

  kill: async (row, force) => {
    if (!(await confirmed(killConfirmation(row, force)))) return false;

    // One busy pid only: a kill started on another process meanwhile takes it over, and
    // whichever answer comes first clears it.
    set({ busyPid: row.pid });
    try {
      await backendClient.killPortProcess(row.pid, force);
      notify.success(`Freed :${row.port} (${row.command})`);
      // Not cancelled when the panel closes: the kept list should not show a freed port.
      setTimeout(() => void get().refresh(), RELIST_AFTER_KILL_MS);
      return true;
    } catch (error) {
      notify.error(errorText(error));
      return false;
    } finally {
      set({ busyPid: null });
    }
  },

  stopService: async (row, held) => {
    if (!(await confirmed(stopServiceConfirmation(row, held)))) return false;

    set({ busyPid: row.pid });
    // Never rejects: a failure is reported there, under the service's name.
    const taken = await useProjectStore.getState().stopService(held.service);
    set({ busyPid: null });
    // The core answers before the run has ended: the port is free once it has.
    if (taken) void runEnded(held.service.id, RELIST_AFTER_STOP_LIMIT_MS).then(() => get().refresh());
    return taken;
  },
}));
