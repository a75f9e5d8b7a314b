import { create } from "zustand";

export type NotificationKind = "success" | "error" | "info";

export interface Toast {
  id: number;
  kind: NotificationKind;
  message: string;
}

/** How long a notification stays unless dismissed earlier. */
export const NOTIFICATION_LIFETIME_MS = 4500;

interface NotificationStore {
  toasts: Toast[];
  /** The last id handed out; ids are never reused, so a late timer never removes a newer one. */
  lastId: number;
  push: (kind: NotificationKind, message: string) => number;
  dismiss: (id: number) => void;
}

export const useNotificationStore = create<NotificationStore>((set, get) => ({
  toasts: [],
  lastId: 0,
  push: (kind, message) => {
    const id = get().lastId + 1;
    set((s) => ({ lastId: id, toasts: [...s.toasts, { id, kind, message }] }));
    setTimeout(() => get().dismiss(id), NOTIFICATION_LIFETIME_MS);
    return id;
  },
  dismiss: (id) =>
    set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : s)),
}));

/** How every view reports to the user. Error texts from the core go in unchanged. */
export const notify = {
  success: (message: string) => useNotificationStore.getState().push("success", message),
  error: (message: string) => useNotificationStore.getState().push("error", message),
  info: (message: string) => useNotificationStore.getState().push("info", message),
};
