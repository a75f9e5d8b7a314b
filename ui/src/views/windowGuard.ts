// The desktop window's guard: asks before quitting while services run, and moves the window
// when the page's empty parts are dragged.

import type { ConfirmOptions, DesktopWindow } from "../host/services";
import { backendClient } from "../state/backendClient";
import { useMainViewStore } from "../state/mainViewStore";
import { useProjectStore } from "../state/projectStore";
import { isActive } from "../state/types";

/** The quit confirmation for a number of active services. */
export function quitConfirmation(active: number): ConfirmOptions {
  const count = active === 1 ? "1 service" : `${active} services`;
  return {
    title: "Quit Corvel?",
    message: `${count} currently running will be stopped before Corvel quits.`,
    okLabel: "Stop & Quit",
    cancelLabel: "Cancel",
  };
}

/**
 * Answers one close request: closes at once when nothing runs (or the user already agreed),
 * otherwise asks, stops every active service and then closes.
 */
export async function handleCloseRequest(
  window: DesktopWindow,
  confirm: (options: ConfirmOptions) => Promise<boolean>,
): Promise<void> {
  // A second request while the question is open (the window manager's close, say) asks nothing.
  const view = useMainViewStore.getState();
  if (view.answeringClose) return;
  view.setAnsweringClose(true);
  try {
    await answerCloseRequest(window, confirm);
  } finally {
    useMainViewStore.getState().setAnsweringClose(false);
  }
}

async function answerCloseRequest(
  window: DesktopWindow,
  confirm: (options: ConfirmOptions) => Promise<boolean>,
): Promise<void> {
  const view = useMainViewStore.getState();
  if (view.quitConfirmed) {
    await window.close();
    return;
  }
  const active = Object.values(useProjectStore.getState().states).filter(isActive);
  if (active.length === 0) {
    await window.close();
    return;
  }
  if (!(await confirm(quitConfirmation(active.length)))) return;
  view.confirmQuit();
  // The core answers each stop once it has passed the request on, so this does not wait for
  // the services to end; a failed stop must not keep the window open.
  await Promise.allSettled(active.map((state) => backendClient.stopService(state.serviceId)));
  await window.close();
}

// A card's header row toggles its card wherever it is pressed.
const NO_DRAG = "button, a, input, select, textarea, label, [role='button'], [data-card-header], .log-view";

/** Whether a primary-button press at this target should move the window. */
export function startsWindowDrag(event: { buttons: number; target: EventTarget | null }): boolean {
  if (event.buttons !== 1) return false;
  const target = event.target as Element | null;
  if (!target || typeof target.closest !== "function") return true;
  return target.closest(NO_DRAG) === null;
}
