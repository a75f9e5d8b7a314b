// What the main view does for the actions of a project card: starting and stopping, folder
// intake, editing, renaming and the three deletions, each asked first.

import { errorText } from "../host/bridge";
import { hostServices } from "../host/services";
import { pickFolder } from "./folderIntake";
import { useMainViewStore, type EditTarget } from "./mainViewStore";
import { notify } from "./notificationStore";
import { countOf, findService, folderKey, serviceAddress, startOrder, type StateMap } from "./projectDerived";
import { useProjectStore } from "./projectStore";
import { isActive, type Project, type Service } from "./types";

export interface CardHandlers {
  onToggleService: (service: Service, start: boolean) => void;
  onPlayAll: (project: Project) => void;
  onStopAll: (project: Project) => void;
  onAddFolder: (project: Project) => void;
  onDeleteService: (project: Project, service: Service) => Promise<void>;
  onDeleteFolder: (project: Project, folderKey: string) => Promise<void>;
  onDeleteProject: (project: Project) => Promise<void>;
  onEditService: (project: Project, service: Service) => void;
  /** Settles once the change is sent and answered, whatever the outcome. */
  onRenameProject: (project: Project, name: string) => Promise<void>;
}

/** " 2 services currently running will be stopped." for the active ones, "" when none is. */
export function runningNote(services: readonly Service[], states: StateMap): string {
  const active = services.filter((s) => isActive(states[s.id])).length;
  return active === 0 ? "" : ` ${countOf(active, "service")} currently running will be stopped.`;
}

const store = () => useProjectStore.getState();

/** Asks in the host's warning dialog; a dialog that cannot be shown counts as a cancel. */
async function confirmDelete(title: string, message: string): Promise<boolean> {
  try {
    return await hostServices().confirm({ title, message, okLabel: "Delete", cancelLabel: "Cancel" });
  } catch (error) {
    notify.error(errorText(error));
    return false;
  }
}

async function reportFailure(action: Promise<void>): Promise<void> {
  try {
    await action;
  } catch (error) {
    notify.error(errorText(error));
  }
}

/**
 * Starts each enabled service that is not active, dependencies first and one answer at a time:
 * a start also starts what the service depends on, so a dependency asked for after its dependent
 * would find itself started already. A start that waits is answered at once.
 */
async function playAll(project: Project): Promise<void> {
  for (const service of startOrder(project.services)) {
    if (service.enabled && !isActive(store().states[service.id])) await store().startService(service);
  }
}

export const cardHandlers: CardHandlers = {
  onToggleService: (service, start) => {
    void (start ? store().startService(service) : store().stopService(service));
  },

  onPlayAll: (project) => {
    void playAll(project);
  },

  onStopAll: (project) => {
    void store().stopProject(project);
  },

  // The same picker as the header's: the detection dialog then chooses the project.
  onAddFolder: () => {
    void pickFolder();
  },

  onDeleteService: async (project, service) => {
    const note = runningNote([service], store().states);
    const ok = await confirmDelete("Delete service", "Delete \"" + service.name + `" from ${project.name}?${note}`);
    if (ok) await reportFailure(store().deleteService(project.id, service.id));
  },

  onDeleteFolder: async (project, key) => {
    const inFolder = project.services.filter((s) => folderKey(s) === key);
    const note = runningNote(inFolder, store().states);
    const message =
      "Delete folder \"" + key + `" from ${project.name}? ` +
      `${countOf(inFolder.length, "service")} will be removed.${note}`;
    if (await confirmDelete("Delete folder", message)) {
      await reportFailure(store().deleteFolder(project.id, key));
    }
  },

  onDeleteProject: async (project) => {
    const note = runningNote(project.services, store().states);
    const message = "Delete project \"" + project.name + `"? This cannot be undone.${note}`;
    if (await confirmDelete("Delete project", message)) {
      await reportFailure(store().deleteProject(project.id));
    }
  },

  onEditService: (project, service) => {
    useMainViewStore.getState().setEditTarget({ project, service });
  },

  onRenameProject: (project, name) => reportFailure(store().updateProject({ ...project, name })),
};

/** Opens an address: in the default browser from the window, in a new tab elsewhere. */
export async function openAddress(address: string): Promise<void> {
  try {
    await hostServices().openUrl(address);
  } catch (error) {
    notify.error(`Failed to open ${address}: ${errorText(error)}`);
  }
}

/** Opens a running service's address. */
export function openServiceAddress(port: number): Promise<void> {
  return openAddress(serviceAddress(port));
}

/** Starts a blocked service at once, without waiting for its dependencies or starting them. */
export function startWithoutDependencies(service: Service): Promise<void> {
  return store().startService(service, { withoutDependencies: true });
}

/**
 * Sends the target's project, as it was when editing began, with the edited service in place,
 * and announces the new name; rejects with the core's refusal. The edit dialog saves through it
 * and shows a refusal itself; it lives here so that a card need not load the dialog.
 */
export async function storeEditedService(target: EditTarget, service: Service): Promise<void> {
  const project = {
    ...target.project,
    services: target.project.services.map((s) => (s.id === service.id ? service : s)),
  };
  await useProjectStore.getState().updateProject(project);
  notify.success("Updated \"" + service.name + "\"");
}

/** As storeEditedService, with a refusal reported as a notification. */
export async function saveEditedService(target: EditTarget, service: Service): Promise<void> {
  try {
    await storeEditedService(target, service);
  } catch (error) {
    notify.error(errorText(error));
  }
}

/**
 * Stores the port a service really listens on as its own, as saving the edit dialog would: the
 * project as stored now, with that service's port changed.
 */
export async function adoptListeningPort(service: Service, port: number): Promise<void> {
  const found = findService(store().projects, service.id);
  if (!found) return;
  await saveEditedService(found, { ...found.service, port });
}
