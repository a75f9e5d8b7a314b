// Host services for the page, each in the form the running host offers: native dialogs and
// window control in the desktop window, in-page equivalents and browser APIs elsewhere.

import { getHost, subscribe, type CorvelHost } from "./bridge";
import { rememberFolder } from "./recentFolders";
import { browseFolderInPage, confirmInPage, type ConfirmOptions, type FolderListing } from "./dialogStore";
import { onWebNotificationActivated, showWebNotification, type CrashNotice } from "./webNotifications";

export type { ConfirmOptions, CrashNotice, FolderListing };

export type DragDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "over" }
  | { type: "drop"; paths: string[] }
  | { type: "leave" };

/** What only the desktop window can do. */
export interface DesktopWindow {
  /** While enabled, closing the window becomes a close request for the page. */
  setCloseGuard(enabled: boolean): Promise<void>;
  onCloseRequested(handler: () => void): () => void;
  /** Ends the window, also after a close request. */
  close(): Promise<void>;
  /** Moves the window with the pointer from the last primary-button press. */
  startDrag(): Promise<void>;
  /** Files and folders dragged onto the window from outside. */
  onDragDrop(handler: (event: DragDropEvent) => void): () => void;
}

export interface HostServices {
  /** "browser" when the page runs outside any host. */
  kind: "desktop" | "web" | "browser";
  /** The chosen folder's path, or null when the user cancelled. */
  pickFolder(): Promise<string | null>;
  /** True when the user pressed the confirm button. */
  confirm(options: ConfirmOptions): Promise<boolean>;
  openUrl(url: string): Promise<void>;
  writeClipboard(text: string): Promise<void>;
  /**
   * Saves text to a file under the suggested name: the window asks where and gives the chosen
   * path, or null when the user cancelled; the browser downloads it and gives the name.
   */
  saveFile(suggestedName: string, text: string): Promise<string | null>;
  /**
   * Tells the user a service crashed while they look elsewhere: the desktop window when it is not
   * the focused one, a browser tab when hidden and the user switched them on; never fails.
   */
  notifyCrash(notice: CrashNotice): Promise<void>;
  /** The user activated a crash notice (the window or tab is brought forward). */
  onNotificationActivated(handler: (serviceId: string) => void): () => void;
  /** Null outside the desktop window. */
  desktopWindow: DesktopWindow | null;
}

function openInBrowserTab(url: string): Promise<void> {
  window.open(url, "_blank", "noopener,noreferrer");
  return Promise.resolve();
}

function writeBrowserClipboard(text: string): Promise<void> {
  if (!navigator.clipboard) return Promise.reject(new Error("The clipboard is not available here"));
  return navigator.clipboard.writeText(text);
}

// The page's own text as a download: a link to it, clicked.
function downloadInBrowser(suggestedName: string, text: string): Promise<string> {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain;charset=utf-8" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = suggestedName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The browser reads the text after the click has returned; a minute is ample for that.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
  return Promise.resolve(suggestedName);
}

function desktopServices(host: CorvelHost): HostServices {
  const paths = (payload: unknown) => ((payload as { paths?: string[] } | null)?.paths ?? []);
  return {
    kind: "desktop",
    pickFolder: async () => ((await host.invoke("host_pick_folder", {})) as string | null) ?? null,
    confirm: async (options) => (await host.invoke("host_confirm", { ...options })) === true,
    openUrl: async (url) => {
      await host.invoke("host_open_url", { url });
    },
    writeClipboard: async (text) => {
      await host.invoke("host_write_clipboard", { text });
    },
    saveFile: async (suggestedName, text) =>
      ((await host.invoke("host_save_file", { suggestedName, text })) as string | null) ?? null,
    notifyCrash: async ({ title, body, serviceId }) => {
      try {
        // The answer says whether it was shown (not while the window has the focus).
        await host.invoke("host_notify", { title, body, serviceId });
      } catch {
        // A notice that cannot be shown is no error to the user: the card shows the crash.
      }
    },
    onNotificationActivated: (handler) =>
      subscribe(host, "host-notification-activated", (payload) => {
        const serviceId = (payload as { serviceId?: unknown } | null)?.serviceId;
        if (typeof serviceId === "string") handler(serviceId);
      }),
    desktopWindow: {
      setCloseGuard: async (enabled) => {
        await host.invoke("host_set_close_guard", { enabled });
      },
      onCloseRequested: (handler) => subscribe(host, "host-close-requested", () => handler()),
      close: async () => {
        await host.invoke("host_window_close", {});
      },
      startDrag: async () => {
        await host.invoke("host_window_start_drag", {});
      },
      onDragDrop: (handler) => {
        const ends = [
          subscribe(host, "host-drag-enter", (p) => handler({ type: "enter", paths: paths(p) })),
          subscribe(host, "host-drag-over", () => handler({ type: "over" })),
          subscribe(host, "host-drop", (p) => handler({ type: "drop", paths: paths(p) })),
          subscribe(host, "host-drag-leave", () => handler({ type: "leave" })),
        ];
        return () => ends.forEach((end) => end());
      },
    },
  };
}

function webServices(host: CorvelHost): HostServices {
  return {
    kind: "web",
    pickFolder: async () => {
      const chosen = await browseFolderInPage(
        async (path, options) =>
          (await host.invoke("host_list_folders", options?.showHidden ? { path, showHidden: true } : { path })) as FolderListing,
      );
      if (chosen !== null) rememberFolder(chosen);
      return chosen;
    },
    confirm: confirmInPage,
    openUrl: openInBrowserTab,
    writeClipboard: writeBrowserClipboard,
    saveFile: downloadInBrowser,
    notifyCrash: (notice) => {
      showWebNotification(notice);
      return Promise.resolve();
    },
    onNotificationActivated: onWebNotificationActivated,
    desktopWindow: null,
  };
}

const browserServices: HostServices = {
  kind: "browser",
  pickFolder: () =>
    Promise.reject(new Error("The page must run inside the Corvel host to add folders")),
  confirm: confirmInPage,
  openUrl: openInBrowserTab,
  writeClipboard: writeBrowserClipboard,
  saveFile: downloadInBrowser,
  // Without a host there are no service states to tell about.
  notifyCrash: () => Promise.resolve(),
  onNotificationActivated: () => () => {},
  desktopWindow: null,
};

/** The services of the host the page runs in, chosen by the bridge's kind. */
export function hostServices(): HostServices {
  const host = getHost();
  if (!host) return browserServices;
  return host.kind === "desktop" ? desktopServices(host) : webServices(host);
}
