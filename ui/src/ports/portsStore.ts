// The ports panel's state: the last listing, whether a listing is in flight, and the process
// whose kill is in flight. It lives with the page, so a closed panel keeps its rows and a
// reopened one shows them at once while the new listing runs.

import { create } from "zustand";
import { errorText } from "../host/bridge";
import { hostServices, type ConfirmOptions } from "../host/services";
import { backendClient } from "../state/backendClient";
import { notify } from "../state/notificationStore";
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

interface PortsStore {
  /** The last list received, in the core's order (by port). */
  ports: PortInfo[];
  /** True while a listing call is in flight. */
  loading: boolean;
  /** The pid whose kill call is in flight; every row of that process is disabled meanwhile. */
  busyPid: number | null;

  refresh: () => Promise<void>;
  /**
   * Asks first; ends the row's process with SIGTERM, or SIGKILL when forced. True once the
   * process was sent its signal; false when the user declined or the kill failed (reported).
   */
  kill: (row: PortInfo, force: boolean) => Promise<boolean>;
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
    let confirmed: boolean;
    try {
      confirmed = await hostServices().confirm(killConfirmation(row, force));
    } catch (error) {
      notify.error(errorText(error));
      return false;
    }
    if (!confirmed) return false;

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
}));
