import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { analyzeFolder, OUTSIDE_HOST_FOLDER_MESSAGE, pickFolder } from "./folderIntake";
import { useMainViewStore } from "./mainViewStore";
import { useNotificationStore } from "./notificationStore";
import type { DetectionResult } from "./types";

const detection = (folderLabel: string): DetectionResult => ({ folderLabel, services: [], warnings: [] });
const view = () => useMainViewStore.getState();
const toasts = () => useNotificationStore.getState().toasts.map(({ kind, message }) => ({ kind, message }));

beforeEach(() => {
  resetStore(useMainViewStore);
  useNotificationStore.setState({ toasts: [] });
});

describe("folder intake", () => {
  it("holds the last answer to arrive and stays analyzing until every call is back", async () => {
    const answers = new Map([
      ["/first", deferred<DetectionResult>()],
      ["/second", deferred<DetectionResult>()],
    ]);
    installFakeHost("desktop", { detect_services: (args) => answers.get(args.path as string)!.promise });
    const first = analyzeFolder("/first");
    const second = analyzeFolder("/second");
    expect(view().detectionsInFlight).toBe(2);
    answers.get("/second")!.resolve(detection("second"));
    await second;
    expect(view()).toMatchObject({ detectionsInFlight: 1, heldDetection: detection("second") });
    answers.get("/first")!.resolve(detection("first"));
    await first;
    expect(view()).toMatchObject({ detectionsInFlight: 0, heldDetection: detection("first") });
  });

  it("counts afresh after a store reset, also when a call left behind answers late", async () => {
    const abandoned = deferred<DetectionResult>();
    let answer = abandoned.promise;
    installFakeHost("desktop", { detect_services: () => answer });
    void analyzeFolder("/left-behind");
    resetStore(useMainViewStore);

    answer = Promise.resolve(detection("fresh"));
    const fresh = analyzeFolder("/fresh");
    expect(view().detectionsInFlight).toBe(1);
    await fresh;
    expect(view()).toMatchObject({ detectionsInFlight: 0, heldDetection: detection("fresh") });

    abandoned.resolve(detection("late"));
    await vi.waitFor(() => expect(view().heldDetection).toEqual(detection("late")));
    expect(view().detectionsInFlight).toBe(0);
    await analyzeFolder("/next");
    expect(view().detectionsInFlight).toBe(0);
  });

  it("shows the core's error text unchanged and holds nothing", async () => {
    installFakeHost("web", {
      detect_services: () => Promise.reject(new Error("not a directory: /home/u/notes.txt")),
    });
    await analyzeFolder("/home/u/notes.txt");
    expect(view()).toMatchObject({ detectionsInFlight: 0, heldDetection: null });
    expect(toasts()).toEqual([{ kind: "error", message: "not a directory: /home/u/notes.txt" }]);
  });

  it("sends a picked folder to detection; a cancelled picker does nothing", async () => {
    let pick: string | null = "/srv/shop";
    const fake = installFakeHost("desktop", {
      host_pick_folder: () => pick,
      detect_services: () => detection("shop"),
    });
    await pickFolder();
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ["host_pick_folder", {}],
      ["detect_services", { path: "/srv/shop" }],
    ]);
    expect(view().heldDetection).toEqual(detection("shop"));

    useMainViewStore.setState({ heldDetection: null });
    pick = null;
    await pickFolder();
    expect(fake.calls.map((c) => c.name)).toEqual(["host_pick_folder", "detect_services", "host_pick_folder"]);
    expect(view().heldDetection).toBeNull();
    expect(toasts()).toEqual([]);
  });

  it("outside the host says why and opens nothing", async () => {
    await pickFolder();
    await analyzeFolder("/srv/shop");
    expect(toasts()).toEqual([
      { kind: "error", message: OUTSIDE_HOST_FOLDER_MESSAGE },
      { kind: "error", message: OUTSIDE_HOST_FOLDER_MESSAGE },
    ]);
  });
});
