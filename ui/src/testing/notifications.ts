// A stand-in for the browser's Notification API and the tab's visibility, for the crash
// notifications of a browser tab. Tests end it with vi.unstubAllGlobals().

import { vi } from "vitest";

export interface ShownNotification {
  title: string;
  options: NotificationOptions;
  onclick: (() => void) | null;
  close: ReturnType<typeof vi.fn>;
}

/**
 * Installs a Notification whose permission starts as given; asking for it answers `answer` (and
 * keeps it, as a browser does). `shown` lists what the page put up.
 */
export function installFakeNotification(permission: NotificationPermission, answer: NotificationPermission = permission) {
  const shown: ShownNotification[] = [];
  const requestPermission = vi.fn(async () => {
    FakeNotification.permission = answer;
    return answer;
  });
  class FakeNotification implements ShownNotification {
    static permission: NotificationPermission = permission;
    static requestPermission = requestPermission;
    onclick: (() => void) | null = null;
    close = vi.fn();
    constructor(
      public title: string,
      public options: NotificationOptions = {},
    ) {
      shown.push(this);
    }
  }
  vi.stubGlobal("Notification", FakeNotification);
  return { shown, requestPermission };
}

/** Whether the tab counts as hidden (in the background), until the spies are restored. */
export function setTabHidden(hidden: boolean): void {
  vi.spyOn(document, "hidden", "get").mockReturnValue(hidden);
}
