// Crash notifications in a browser tab (the web host): the user's choice to get them, kept in the
// browser's storage, and the system notifications shown while the tab is in the background.

import { create } from "zustand";

/** What the page tells about a crashed service. */
export interface CrashNotice {
  title: string;
  body: string;
  serviceId: string;
}

export const CRASH_NOTIFICATIONS_KEY = "corvel-crash-notifications";

/** "blocked": the user wants them, but the browser's settings refuse this page. */
export type SwitchOutcome = "on" | "off" | "blocked";

function readChoice(): boolean {
  try {
    return globalThis.localStorage?.getItem(CRASH_NOTIFICATIONS_KEY) === "on";
  } catch {
    // Storage can be refused (private windows, policies): the choice starts off.
    return false;
  }
}

function keepChoice(on: boolean): void {
  try {
    globalThis.localStorage?.setItem(CRASH_NOTIFICATIONS_KEY, on ? "on" : "off");
  } catch {
    // A refused storage keeps the choice for this page's life only.
  }
}

const notificationApi = (): typeof Notification | undefined =>
  typeof Notification === "undefined" ? undefined : Notification;

/** Whether the browser would show one now. */
async function permitted(): Promise<SwitchOutcome> {
  const api = notificationApi();
  if (!api) return "off";
  if (api.permission === "granted") return "on";
  if (api.permission === "denied") return "blocked";
  try {
    return (await api.requestPermission()) === "granted" ? "on" : "off";
  } catch {
    return "off";
  }
}

interface CrashNotificationChoice {
  on: boolean;
  /** True while the browser asks the user; another switch meanwhile does nothing. */
  asking: boolean;
  /** Switches off, or on once the browser permits it; says how it ended. */
  toggle: () => Promise<SwitchOutcome>;
}

export const useCrashNotificationChoice = create<CrashNotificationChoice>((set, get) => ({
  on: readChoice(),
  asking: false,
  toggle: async () => {
    if (get().asking) return get().on ? "on" : "off";
    if (get().on) {
      set({ on: false });
      keepChoice(false);
      return "off";
    }
    set({ asking: true });
    const outcome = await permitted();
    set({ asking: false, on: outcome === "on" });
    if (outcome === "on") keepChoice(true);
    return outcome;
  },
}));

// Whoever follows activations (the page opens the service's log); a click on a notification calls them.
const activationHandlers = new Set<(serviceId: string) => void>();

export function onWebNotificationActivated(handler: (serviceId: string) => void): () => void {
  const entry = (serviceId: string) => handler(serviceId);
  activationHandlers.add(entry);
  return () => activationHandlers.delete(entry);
}

/**
 * Shows the notice as a system notification while the user looks elsewhere: only when switched
 * on, the tab hidden and the browser permits it. One per service at a time (its tag replaces the
 * older one); a click brings the tab forward and tells the activation handlers.
 */
export function showWebNotification(notice: CrashNotice): void {
  const api = notificationApi();
  if (!useCrashNotificationChoice.getState().on || !document.hidden) return;
  if (!api || api.permission !== "granted") return;
  try {
    const shown = new api(notice.title, { body: notice.body, tag: notice.serviceId });
    shown.onclick = () => {
      window.focus();
      activationHandlers.forEach((handler) => handler(notice.serviceId));
      shown.close();
    };
  } catch {
    // Some browsers allow notifications only from a service worker; the card still shows the crash.
  }
}
