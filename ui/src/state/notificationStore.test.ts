import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetStore } from "../testing/stores";
import { notify, useNotificationStore } from "./notificationStore";

describe("notificationStore", () => {
  // Each test starts as a freshly loaded page: the id counter starts again. The fake timers
  // leave no earlier test's dismissal behind.
  beforeEach(() => {
    vi.useFakeTimers();
    resetStore(useNotificationStore);
  });
  afterEach(() => vi.useRealTimers());

  it("numbers notifications from 1 and removes each 4500 ms after its own push", () => {
    const ids = () => useNotificationStore.getState().toasts.map((t) => t.id);

    notify.success("Saved");
    vi.advanceTimersByTime(1000);
    notify.error("Failed to start web: boom");
    vi.advanceTimersByTime(1000);
    notify.info("Hello");
    expect(useNotificationStore.getState().toasts).toEqual([
      { id: 1, kind: "success", message: "Saved" },
      { id: 2, kind: "error", message: "Failed to start web: boom" },
      { id: 3, kind: "info", message: "Hello" },
    ]);

    vi.advanceTimersByTime(2499);
    expect(ids()).toEqual([1, 2, 3]);
    vi.advanceTimersByTime(1);
    expect(ids()).toEqual([2, 3]);
    vi.advanceTimersByTime(1000);
    expect(ids()).toEqual([3]);
    vi.advanceTimersByTime(1000);
    expect(ids()).toEqual([]);
  });

  it("dismissing one leaves the others to their timers and never reuses its id", () => {
    const { dismiss } = useNotificationStore.getState();
    const ids = () => useNotificationStore.getState().toasts.map((t) => t.id);

    notify.info("a");
    notify.info("b");
    notify.info("c");
    dismiss(2);
    dismiss(2);
    dismiss(99);
    expect(ids()).toEqual([1, 3]);
    vi.advanceTimersByTime(1000);
    expect(notify.info("d")).toBe(4);
    vi.advanceTimersByTime(3500);
    expect(ids()).toEqual([4]);
  });
});
