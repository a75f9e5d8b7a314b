import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import { installFakeNotification, setTabHidden } from "../testing/notifications";
import { resetStore } from "../testing/stores";
import { useDialogStore } from "./dialogStore";
import { HostDialogs } from "./HostDialogs";
import { hostServices } from "./services";
import { recentFolders } from "./recentFolders";
import { useCrashNotificationChoice } from "./webNotifications";

const confirmOptions = {
  title: "Stop 2 services?",
  message: "They are still running.",
  okLabel: "Stop and close",
  cancelLabel: "Keep running",
};

const notice = { title: "api crashed", body: "Exited with code 1 · shop · restarting in 2s", serviceId: "s-api" };

afterEach(() => {
  resetStore(useDialogStore);
  resetStore(useCrashNotificationChoice);
  vi.unstubAllGlobals();
});

describe("host services on the desktop", () => {
  const cases: [string, (s: ReturnType<typeof hostServices>) => Promise<unknown>, string, Record<string, unknown>, unknown, unknown][] = [
    ["pickFolder", (s) => s.pickFolder(), "host_pick_folder", {}, "/home/me/shop", "/home/me/shop"],
    ["pickFolder cancelled", (s) => s.pickFolder(), "host_pick_folder", {}, null, null],
    ["confirm", (s) => s.confirm(confirmOptions), "host_confirm", confirmOptions, true, true],
    ["confirm declined", (s) => s.confirm(confirmOptions), "host_confirm", confirmOptions, false, false],
    ["openUrl", (s) => s.openUrl("http://localhost:3000"), "host_open_url", { url: "http://localhost:3000" }, null, undefined],
    ["writeClipboard", (s) => s.writeClipboard("npm run dev"), "host_write_clipboard", { text: "npm run dev" }, null, undefined],
    ["saveFile", (s) => s.saveFile("api.log", "a\nb"), "host_save_file", { suggestedName: "api.log", text: "a\nb" }, "/home/me/api.log", "/home/me/api.log"],
    ["saveFile cancelled", (s) => s.saveFile("api.log", "a"), "host_save_file", { suggestedName: "api.log", text: "a" }, null, null],
    ["setCloseGuard", (s) => s.desktopWindow!.setCloseGuard(true), "host_set_close_guard", { enabled: true }, null, undefined],
    ["close", (s) => s.desktopWindow!.close(), "host_window_close", {}, null, undefined],
    ["startDrag", (s) => s.desktopWindow!.startDrag(), "host_window_start_drag", {}, null, undefined],
    ["notifyCrash", (s) => s.notifyCrash(notice), "host_notify", notice, true, undefined],
    ["notifyCrash while focused", (s) => s.notifyCrash(notice), "host_notify", notice, false, undefined],
  ];

  it.each(cases)("%s uses the host service", async (_, use, name, args, answer, result) => {
    const open = vi.spyOn(window, "open");
    const fake = installFakeHost("desktop", { [name]: () => answer });
    const services = hostServices();
    expect(services.kind).toBe("desktop");
    await expect(use(services)).resolves.toEqual(result);
    expect(fake.calls).toEqual([{ name, args }]);
    expect(open).not.toHaveBeenCalled();
    expect(useDialogStore.getState().requests).toEqual([]);
  });

  it("passes a refused host service's error to the caller", async () => {
    installFakeHost("desktop", {
      host_open_url: () => Promise.reject(new Error("host service host_open_url is not available here")),
    });
    await expect(hostServices().openUrl("file:///etc")).rejects.toThrow("host service host_open_url is not available here");
  });

  it("swallows a crash notice the host cannot show", async () => {
    const fake = installFakeHost("desktop", {
      host_notify: () => Promise.reject(new Error("host service host_notify is not available here")),
    });
    await expect(hostServices().notifyCrash(notice)).resolves.toBeUndefined();
    expect(fake.calls.map((c) => c.name)).toEqual(["host_notify"]);
  });

  it("reports an activated notification's service until the subscription ends", async () => {
    const fake = installFakeHost("desktop");
    const seen = vi.fn();
    const end = hostServices().onNotificationActivated(seen);
    await vi.waitFor(() => expect(fake.listenerCount("host-notification-activated")).toBe(1));
    fake.emit("host-notification-activated", { serviceId: "s-api" });
    fake.emit("host-notification-activated", {});
    expect(seen.mock.calls).toEqual([["s-api"]]);
    end();
    expect(fake.listenerCount("host-notification-activated")).toBe(0);
  });

  it("reports drag and drop from the host events", async () => {
    const fake = installFakeHost("desktop");
    const seen = vi.fn();
    const end = hostServices().desktopWindow!.onDragDrop(seen);
    await vi.waitFor(() => expect(fake.listenerCount("host-drop")).toBe(1));
    fake.emit("host-drag-enter", { paths: ["/a"] });
    fake.emit("host-drag-over", {});
    fake.emit("host-drop", { paths: ["/a", "/b"] });
    fake.emit("host-drag-leave", {});
    expect(seen.mock.calls.map((c) => c[0])).toEqual([
      { type: "enter", paths: ["/a"] },
      { type: "over" },
      { type: "drop", paths: ["/a", "/b"] },
      { type: "leave" },
    ]);
    end();
    for (const e of ["host-drag-enter", "host-drag-over", "host-drop", "host-drag-leave"]) {
      expect(fake.listenerCount(e)).toBe(0);
    }
  });
});

describe("host services in the browser", () => {
  it.each(["web", "none"] as const)("%s: opens addresses in a new tab and writes the browser's clipboard", async (kind) => {
    const fake = kind === "web" ? installFakeHost("web") : undefined;
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });

    const services = hostServices();
    expect(services.kind).toBe(kind === "web" ? "web" : "browser");
    expect(services.desktopWindow).toBeNull();
    await services.openUrl("http://localhost:5173");
    await services.writeClipboard("cargo run");

    expect(open).toHaveBeenCalledWith("http://localhost:5173", "_blank", "noopener,noreferrer");
    expect(writeText).toHaveBeenCalledWith("cargo run");
    expect(fake?.calls ?? []).toEqual([]);
  });

  it("web: asks in an in-page dialog with the caller's texts instead of the host", async () => {
    const fake = installFakeHost("web");
    render(<HostDialogs />);
    const answer = hostServices().confirm(confirmOptions);

    const dialog = await screen.findByRole("alertdialog", { name: confirmOptions.title });
    expect(dialog).toHaveAccessibleDescription(confirmOptions.message);
    await userEvent.click(within(dialog).getByRole("button", { name: "Stop and close" }));
    await expect(answer).resolves.toBe(true);
    expect(fake.calls).toEqual([]);
  });

  it("web: picks a folder through the in-page browser, listing folders via the host", async () => {
    const fake = installFakeHost("web", {
      host_list_folders: ({ path }) =>
        path === null
          ? { path: "/home/me", parent: "/home", folders: ["shop"] }
          : { path: "/home/me/shop", parent: "/home/me", folders: [] },
    });
    render(<HostDialogs />);
    const picked = hostServices().pickFolder();

    const dialog = await screen.findByRole("dialog", { name: "Choose a folder" });
    await userEvent.click(await within(dialog).findByRole("button", { name: "shop" }));
    await within(dialog).findByText("No folders here");
    await userEvent.click(within(dialog).getByRole("button", { name: "Choose this folder" }));

    await expect(picked).resolves.toBe("/home/me/shop");
    expect(fake.calls).toEqual([
      { name: "host_list_folders", args: { path: null } },
      { name: "host_list_folders", args: { path: "/home/me/shop" } },
    ]);
    // Chosen once, offered first the next time.
    expect(recentFolders()).toEqual(["/home/me/shop"]);
    localStorage.clear();
  });

  it("outside any host refuses to pick folders and opens no dialog", async () => {
    await expect(hostServices().pickFolder()).rejects.toThrow(/inside the Corvel host/);
    expect(useDialogStore.getState().requests).toEqual([]);
  });
});

describe("crash notices in a browser tab", () => {
  // Switched on by the user, the tab hidden, the browser's permission: shown only with all three.
  it.each<[boolean, boolean, NotificationPermission, boolean]>([
    [true, true, "granted", true],
    [false, true, "granted", false],
    [true, false, "granted", false],
    [true, true, "default", false],
    [true, true, "denied", false],
  ])("on %s, hidden %s, permission %s: shown %s", async (on, hidden, permission, expected) => {
    const fake = installFakeHost("web");
    const { shown } = installFakeNotification(permission);
    setTabHidden(hidden);
    useCrashNotificationChoice.setState({ on });

    await hostServices().notifyCrash(notice);

    expect(shown.map((n) => [n.title, n.options])).toEqual(
      expected ? [["api crashed", { body: "Exited with code 1 · shop · restarting in 2s", tag: "s-api" }]] : [],
    );
    expect(fake.calls).toEqual([]);
  });

  it("a click brings the tab forward, tells the service and closes the notification", async () => {
    installFakeHost("web");
    const { shown } = installFakeNotification("granted");
    setTabHidden(true);
    useCrashNotificationChoice.setState({ on: true });
    const focus = vi.spyOn(window, "focus").mockImplementation(() => {});
    const activated = vi.fn();
    const end = hostServices().onNotificationActivated(activated);

    await hostServices().notifyCrash(notice);
    shown[0]!.onclick!();

    expect(focus).toHaveBeenCalledTimes(1);
    expect(activated.mock.calls).toEqual([["s-api"]]);
    expect(shown[0]!.close).toHaveBeenCalledTimes(1);
    end();
    shown[0]!.onclick!();
    expect(activated).toHaveBeenCalledTimes(1);
  });

  it("outside any host shows nothing, whatever the browser permits", async () => {
    const { shown } = installFakeNotification("granted");
    setTabHidden(true);
    useCrashNotificationChoice.setState({ on: true });
    await hostServices().notifyCrash(notice);
    expect(shown).toEqual([]);
  });
});
