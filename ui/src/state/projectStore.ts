import { create } from "zustand";
import { errorText, isInsideHost } from "../host/bridge";
import { hostServices } from "../host/services";
import { startupMark } from "../host/startupMarks";
import { backendClient } from "./backendClient";
import { crashNoticeGate } from "./crashNotices";
import { useMainViewStore } from "./mainViewStore";
import { notify } from "./notificationStore";
import { emptyRunStates, writeRunStates, type RunStates, type RunStateWrite } from "./runStates";
import { busyPortRefusal, useStartRefusals } from "./startRefusals";
import { isActive, type DetectionResult, type Project, type Service, type ServiceState } from "./types";
import { useUsageStore } from "./usageStore";

export const OUTSIDE_HOST_MESSAGE =
  "Not running inside the Corvel host: start the page with `make run` to load real data.";

/** The folder label of services that lie in the project's own folder. */
export const ROOT_FOLDER_LABEL = "(root)";

export interface StartOptions {
  ignoreBusyPort?: boolean;
  withoutDependencies?: boolean;
}

interface ProjectStore extends RunStates {
  projects: Project[];
  loading: boolean;
  /** The host refuses this page's token: nothing the page holds can be trusted until it is taken. */
  hostRefused: boolean;

  load: () => Promise<void>;
  /** Reads the run states again, as after a break in the host's events. */
  reloadRunStates: () => Promise<void>;
  /** The host's events came back: after a refusal everything is read again, else the run states. */
  hostReconnected: () => Promise<void>;
  createFromDetection: (detection: DetectionResult) => Promise<Project>;
  addFolderToProject: (projectId: string, detection: DetectionResult) => Promise<Project>;
  updateProject: (project: Project) => Promise<void>;
  deleteProject: (projectId: string) => Promise<void>;
  deleteService: (projectId: string, serviceId: string) => Promise<void>;
  deleteFolder: (projectId: string, folderLabel: string) => Promise<void>;
  /**
   * `ignoreBusyPort` starts it even while another process holds its port; `withoutDependencies`
   * starts it at once, neither waiting for its dependencies nor starting them.
   */
  startService: (service: Service, options?: StartOptions) => Promise<void>;
  /** True once the core has taken the stop on (its run then ends); a failure is reported here. */
  stopService: (service: Service) => Promise<boolean>;
  /** Stops the whole project, dependents first; settles once all has ended or the stop failed. */
  stopProject: (project: Project) => Promise<void>;
  applyServiceState: (state: ServiceState) => void;
}

export const useProjectStore = create<ProjectStore>((set, get) => {
  // A service seen running has started after all: its refused start is past.
  const followRefusals = () => useStartRefusals.getState().followStates(get().states);
  const write = (change: RunStateWrite) => {
    set((s) => writeRunStates(s, change));
    followRefusals();
  };

  // The usage history of what runs now, after each listing of the run states.
  const seedUsage = () =>
    useUsageStore.getState().seed(Object.values(get().states).filter((state) => state.status === "running"));

  const replaceProject = (project: Project) =>
    set((s) => ({ projects: s.projects.map((p) => (p.id === project.id ? project : p)) }));

  // Stops each active service in turn before it is deleted; a failed stop does not halt the delete.
  const stopActive = async (serviceIds: string[]) => {
    for (const id of serviceIds) {
      if (!isActive(get().states[id])) continue;
      try {
        await backendClient.stopService(id);
      } catch {
        // The delete goes on; the row disappears anyway.
      }
    }
  };

  return {
    projects: [],
    ...emptyRunStates,
    loading: false,
    hostRefused: false,

    load: async () => {
      if (!isInsideHost()) {
        notify.info(OUTSIDE_HOST_MESSAGE);
        return;
      }
      const sentAt = get().eventClock;
      set({ loading: true });
      try {
        startupMark("list-projects-sent");
        const [projects, states] = await Promise.all([
          backendClient.listProjects(),
          backendClient.listServiceStates(),
        ]);
        startupMark("list-projects-answered");
        set((s) => ({ ...writeRunStates(s, { kind: "load", states, sentAt }), projects, loading: false }));
        followRefusals();
      } catch (error) {
        set({ loading: false });
        notify.error(`Failed to load projects: ${errorText(error)}`);
        return;
      }
      await seedUsage();
    },

    reloadRunStates: async () => {
      const sentAt = get().eventClock;
      try {
        const states = await backendClient.listServiceStates();
        write({ kind: "load", states, sentAt });
      } catch {
        // The next break, or the next event, tells again.
        return;
      }
      await seedUsage();
    },

    hostReconnected: async () => {
      if (!get().hostRefused) return get().reloadRunStates();
      // The page may have been refused from its first listing on, or served by another program
      // meanwhile: its projects are as stale as its run states.
      set({ hostRefused: false });
      return get().load();
    },

    createFromDetection: async (detection) => {
      const project = await backendClient.createProjectFromDetection(detection);
      set((s) => ({ projects: [...s.projects, project] }));
      return project;
    },

    addFolderToProject: async (projectId, detection) => {
      const project = await backendClient.addFolderToProject(projectId, detection);
      replaceProject(project);
      return project;
    },

    updateProject: async (project) => {
      await backendClient.updateProject(project);
      replaceProject(project);
    },

    deleteProject: async (projectId) => {
      const project = get().projects.find((p) => p.id === projectId);
      if (project) await stopActive(project.services.map((s) => s.id));
      await backendClient.deleteProject(projectId);
      set((s) => ({ projects: s.projects.filter((p) => p.id !== projectId) }));
    },

    deleteService: async (projectId, serviceId) => {
      await stopActive([serviceId]);
      const project = get().projects.find((p) => p.id === projectId);
      if (!project) return;
      const copy = { ...project, services: project.services.filter((s) => s.id !== serviceId) };
      await backendClient.updateProject(copy);
      replaceProject(copy);
    },

    deleteFolder: async (projectId, folderLabel) => {
      const project = get().projects.find((p) => p.id === projectId);
      if (!project) return;
      const inFolder = (s: Service) => (s.folderLabel ?? ROOT_FOLDER_LABEL) === folderLabel;
      await stopActive(project.services.filter(inFolder).map((s) => s.id));
      const copy = { ...project, services: project.services.filter((s) => !inFolder(s)) };
      await backendClient.updateProject(copy);
      replaceProject(copy);
    },

    startService: async (service, options) => {
      const sentAt = get().eventClock;
      useStartRefusals.getState().clear(service.id);
      write({ kind: "page", state: { serviceId: service.id, status: "starting" } });
      try {
        const pid = await backendClient.startService(service.id, options?.ignoreBusyPort, options?.withoutDependencies);
        // It waits for its dependencies (or was blocked at once): the core's event says which.
        if (pid === null) return;
        write({
          kind: "answer",
          state: { serviceId: service.id, status: "running", pid, startedAt: new Date().toISOString() },
          sentAt,
        });
      } catch (error) {
        const text = errorText(error);
        // The row keeps why, for its tooltip and the log view, until the service's next state.
        write({ kind: "answer", state: { serviceId: service.id, status: "crashed", notStarted: text }, sentAt });
        const refusal = busyPortRefusal(text);
        if (refusal) useStartRefusals.getState().refuse(service.id, refusal);
        notify.error(`Failed to start ${service.name}: ${text}`);
      }
    },

    stopService: async (service) => {
      try {
        await backendClient.stopService(service.id);
        write({ kind: "stop-answer", serviceId: service.id });
        return true;
      } catch (error) {
        notify.error(`Failed to stop ${service.name}: ${errorText(error)}`);
        return false;
      }
    },

    stopProject: async (project) => {
      try {
        await backendClient.stopProject(project.id);
      } catch (error) {
        notify.error(`Failed to stop ${project.name}: ${errorText(error)}`);
        return;
      }
      // Its idle services read "Stopped" as after a stop of each; the others follow the core.
      for (const service of project.services) write({ kind: "stop-answer", serviceId: service.id });
    },

    applyServiceState: (state) => write({ kind: "event", state }),
  };
});

/**
 * Feeds the core's "service-status" and "service-usage" events into the stores, and reads the run
 * states (and with them the usage history) again when the host's events come back after a break
 * (some may have been missed); the host refusing the page's token holds until they come back. A
 * crash is told through the host's notifications, and activating one opens the service's log. The
 * result ends every subscription (also before the host has confirmed them).
 */
export function subscribeServiceStatus(): () => void {
  const services = hostServices();
  const crashNotice = crashNoticeGate();
  const endStatus = backendClient.onServiceStatus((state) => {
    useProjectStore.getState().applyServiceState(state);
    useUsageStore.getState().followState(state);
    const notice = crashNotice(state, useProjectStore.getState().projects, Date.now());
    if (notice) void services.notifyCrash(notice);
  });
  const endActivated = services.onNotificationActivated((serviceId) => useMainViewStore.getState().openLogFor(serviceId));
  const endUsage = backendClient.onServiceUsage((sample) => useUsageStore.getState().addSample(sample));
  const endRefused = backendClient.onHostRefused(() => useProjectStore.setState({ hostRefused: true }));
  const endReconnect = backendClient.onHostReconnected(() => void useProjectStore.getState().hostReconnected());
  return () => {
    endStatus();
    endActivated();
    endUsage();
    endRefused();
    endReconnect();
  };
}
