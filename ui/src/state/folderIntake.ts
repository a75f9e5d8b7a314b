// Folder intake: picking or dropping a folder, then detection. Every "Add folder" and every
// drop ends here.

import { errorText, isInsideHost } from "../host/bridge";
import { hostServices } from "../host/services";
import { backendClient } from "./backendClient";
import { useMainViewStore } from "./mainViewStore";
import { notify } from "./notificationStore";

export const OUTSIDE_HOST_FOLDER_MESSAGE =
  "Corvel must run inside its desktop host to add folders.";

/** Runs detection on a folder and holds the result for the detection dialog. */
export async function analyzeFolder(path: string): Promise<void> {
  if (!isInsideHost()) {
    notify.error(OUTSIDE_HOST_FOLDER_MESSAGE);
    return;
  }
  useMainViewStore.getState().detectionStarted();
  try {
    const detection = await backendClient.detectServices(path);
    useMainViewStore.getState().holdDetection(detection);
  } catch (error) {
    notify.error(errorText(error));
  } finally {
    useMainViewStore.getState().detectionEnded();
  }
}

/** Opens the host's folder picker; a chosen folder goes to detection, a cancel does nothing. */
export async function pickFolder(): Promise<void> {
  if (!isInsideHost()) {
    notify.error(OUTSIDE_HOST_FOLDER_MESSAGE);
    return;
  }
  let path: string | null;
  try {
    path = await hostServices().pickFolder();
  } catch (error) {
    notify.error(errorText(error));
    return;
  }
  if (path) await analyzeFolder(path);
}
