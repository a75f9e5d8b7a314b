import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeNotification } from "../testing/notifications";

// Each case loads the module afresh, as a newly opened page does.
const freshChoice = async () => (await import("./webNotifications")).useCrashNotificationChoice;

afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe("the kept choice of crash notifications", () => {
  it.each<[string, string | null, boolean]>([
    ["on", "on", true],
    ["off", "off", false],
    ["nothing kept", null, false],
    ["an unknown value", "yes", false],
  ])("a page opened with %s starts %s", async (_, stored, on) => {
    if (stored !== null) localStorage.setItem("corvel-crash-notifications", stored);
    expect((await freshChoice()).getState().on).toBe(on);
  });

  it("starts off when the storage refuses to be read", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect((await freshChoice()).getState().on).toBe(false);
  });

  it("switched on with a storage that refuses writes, it stays on for the page's life", async () => {
    installFakeNotification("granted");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const choice = await freshChoice();
    await expect(choice.getState().toggle()).resolves.toBe("on");
    expect(choice.getState().on).toBe(true);
    await expect(choice.getState().toggle()).resolves.toBe("off");
    expect(choice.getState().on).toBe(false);
  });
});
