import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useCrashNotificationChoice } from "../host/webNotifications";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { installFakeNotification, setTabHidden } from "../testing/notifications";
import { resetStore } from "../testing/stores";
import { useMainViewStore } from "./mainViewStore";
import { useNotificationStore } from "./notificationStore";
import { OUTSIDE_HOST_MESSAGE, subscribeServiceStatus, useProjectStore } from "./projectStore";
import { useStartRefusals } from "./startRefusals";
import type { Project, Service, ServiceState } from "./types";

const svc = (id: string, folderLabel?: string): Service => ({
  id,
  name: `svc-${id}`,
  command: "npm run dev",
  cwd: "/p",
  enabled: true,
  ...(folderLabel ? { folderLabel } : {}),
});
const shop: Project = {
  id: "p1",
  name: "Shop",
  services: [svc("a"), svc("b", "api"), svc("c"), svc("d", "web")],
  createdAt: "2024-01-01T00:00:00Z",
};

const store = () => useProjectStore.getState();
const toasts = () => useNotificationStore.getState().toasts.map(({ kind, message }) => ({ kind, message }));
const running = (id: string, pid = 10): ServiceState => ({ serviceId: id, status: "running", pid, startedAt: "2024-01-01T00:00:00.000Z" });

beforeEach(() => {
  resetStore(useProjectStore);
  resetStore(useStartRefusals);
  useNotificationStore.setState({ toasts: [] });
});

describe("load", () => {
  it("takes the projects and the states by id, the later state of one id winning", async () => {
    installFakeHost("desktop", {
      list_projects: () => [shop],
      list_service_states: () => [running("a", 1), { serviceId: "b", status: "crashed" }, running("a", 2)],
    });
    useProjectStore.setState({ states: { z: running("z") } });
    const loading = store().load();
    expect(store().loading).toBe(true);
    await loading;
    expect(store()).toMatchObject({
      projects: [shop],
      states: { a: running("a", 2), b: { serviceId: "b", status: "crashed" } },
      loading: false,
    });
    expect(store().states.z).toBeUndefined();
  });

  it("reports a failure with the core's text and keeps the lists", async () => {
    installFakeHost("desktop", {
      list_projects: () => Promise.reject(new Error("failed to parse db file at /h/.config/Corvel/db.json")),
      list_service_states: () => [running("a")],
    });
    await store().load();
    expect(store()).toMatchObject({ projects: [], states: {}, loading: false });
    expect(toasts()).toEqual([
      { kind: "error", message: "Failed to load projects: failed to parse db file at /h/.config/Corvel/db.json" },
    ]);
  });

  it("outside the host only tells the developer how to get data", async () => {
    await store().load();
    expect(store()).toMatchObject({ projects: [], loading: false });
    expect(toasts()).toEqual([{ kind: "info", message: OUTSIDE_HOST_MESSAGE }]);
  });

  it("keeps a final state that arrives while the load is answered", async () => {
    const answer = deferred<ServiceState[]>();
    installFakeHost("desktop", { list_projects: () => [shop], list_service_states: () => answer.promise });
    const loading = store().load();
    store().applyServiceState({ serviceId: "a", status: "crashed" });
    answer.resolve([running("a"), running("c")]);
    await loading;
    expect(store().states).toEqual({ a: { serviceId: "a", status: "crashed" }, c: running("c") });
  });
});

describe("start and stop", () => {
  it("shows starting at once, then running with the pid from the answer", async () => {
    const answer = deferred<number>();
    installFakeHost("desktop", { start_service: () => answer.promise });
    const starting = store().startService(svc("a"));
    expect(store().states.a).toEqual({ serviceId: "a", status: "starting" });
    answer.resolve(4242);
    await starting;
    const state = store().states.a!;
    expect(state).toMatchObject({ serviceId: "a", status: "running", pid: 4242 });
    expect(state.startedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it.each<[string, ServiceState]>([
    ["waiting", { serviceId: "a", status: "waiting", waitingFor: ["b"] }],
    ["blocked at once", { serviceId: "a", status: "blocked", blockedBy: "b", reason: "svc-b crashed" }],
  ])("a start answered without a pid leaves the row to the core's %s, before or after the answer", async (_, told) => {
    for (const toldFirst of [true, false]) {
      resetStore(useProjectStore);
      const answer = deferred<number | null>();
      installFakeHost("desktop", { start_service: () => answer.promise });
      const starting = store().startService(svc("a"));
      if (toldFirst) store().applyServiceState(told);
      answer.resolve(null);
      await starting;
      if (!toldFirst) {
        expect(store().states.a).toEqual({ serviceId: "a", status: "starting" });
        store().applyServiceState(told);
      }
      expect(store().states.a).toEqual(told);
    }
    expect(toasts()).toEqual([]);
  });

  it("marks a refused start as crashed, keeping the core's text, and says why", async () => {
    installFakeHost("desktop", { start_service: () => Promise.reject(new Error("service svc-a is already running")) });
    await store().startService(svc("a"));
    expect(store().states.a).toEqual({ serviceId: "a", status: "crashed", notStarted: "service svc-a is already running" });
    expect(toasts()).toEqual([{ kind: "error", message: "Failed to start svc-a: service svc-a is already running" }]);
  });

  it("lets a final event that overtakes the start answer stand", async () => {
    const answer = deferred<number>();
    installFakeHost("desktop", { start_service: () => answer.promise });
    const starting = store().startService(svc("a"));
    store().applyServiceState(running("a", 5));
    store().applyServiceState({ serviceId: "a", status: "crashed" });
    answer.resolve(5);
    await starting;
    expect(store().states.a).toEqual({ serviceId: "a", status: "crashed" });
  });

  it("does not let a final event of an earlier run block the next start", async () => {
    installFakeHost("desktop", { start_service: () => 8 });
    store().applyServiceState({ serviceId: "a", status: "stopped" });
    await store().startService(svc("a"));
    expect(store().states.a).toMatchObject({ status: "running", pid: 8 });
  });

  it("shows a successful stop of an idle service as stopped; a failed stop changes nothing", async () => {
    installFakeHost("desktop", {
      stop_service: ({ serviceId }) => (serviceId === "a" ? null : Promise.reject(new Error("no such process"))),
    });
    useProjectStore.setState({ states: { b: running("b") } });
    await expect(store().stopService(svc("a"))).resolves.toBe(true);
    await expect(store().stopService(svc("b"))).resolves.toBe(false);
    expect(store().states).toEqual({ a: { serviceId: "a", status: "stopped" }, b: running("b") });
    expect(toasts()).toEqual([{ kind: "error", message: "Failed to stop svc-b: no such process" }]);
  });

  it("follows the core through a stop: its answer changes nothing, stopping then stopped do", async () => {
    const fake = installFakeHost("desktop", { stop_service: () => null });
    const end = subscribeServiceStatus();
    await new Promise((r) => setTimeout(r, 0));
    store().applyServiceState(running("a", 7));
    const stopped = store().stopService(svc("a"));
    fake.emit("service-status", { ...running("a", 7), status: "stopping" });
    await stopped;
    expect(store().states.a).toEqual({ ...running("a", 7), status: "stopping" });
    fake.emit("service-status", { serviceId: "a", status: "stopped" });
    expect(store().states.a).toEqual({ serviceId: "a", status: "stopped" });
    end();
  });

  it("a stop asked while the start is carried out ends in the core's final status, not the start's answer", async () => {
    const started = deferred<number>();
    const fake = installFakeHost("desktop", { start_service: () => started.promise, stop_service: () => null });
    const end = subscribeServiceStatus();
    await new Promise((r) => setTimeout(r, 0));
    const starting = store().startService(svc("a"));
    await store().stopService(svc("a"));
    expect(store().states.a).toEqual({ serviceId: "a", status: "starting" });
    fake.emit("service-status", { serviceId: "a", status: "stopping" });
    started.resolve(12);
    await starting;
    expect(store().states.a).toEqual({ serviceId: "a", status: "stopping" });
    fake.emit("service-status", { serviceId: "a", status: "stopped" });
    expect(store().states.a).toEqual({ serviceId: "a", status: "stopped" });
    end();
  });

  it("applies parallel answers each to its own entry", async () => {
    const answers = { a: deferred<number>(), c: deferred<number>() };
    installFakeHost("desktop", { start_service: ({ serviceId }) => answers[serviceId as "a" | "c"].promise });
    const both = [store().startService(svc("a")), store().startService(svc("c"))];
    answers.c.resolve(3);
    answers.a.resolve(1);
    await Promise.all(both);
    expect(store().states.a).toMatchObject({ status: "running", pid: 1 });
    expect(store().states.c).toMatchObject({ status: "running", pid: 3 });
  });
});

describe("a start refused over a busy port", () => {
  const refusals = () => useStartRefusals.getState().refusals;

  it.each([
    ["Port 3000 is already in use by node (pid 41)", { port: 3000, message: "Port 3000 is already in use by node (pid 41)" }],
    ["Port 5173 is already in use by web in Harbour · Shop", { port: 5173, message: "Port 5173 is already in use by web in Harbour · Shop" }],
    ["Port 8080 is already in use", { port: 8080, message: "Port 8080 is already in use" }],
    ["service svc-a is already running", undefined],
    ["Port 80 is reserved", undefined],
  ])("%s: reported as any failed start, kept as a refusal only when the port is busy", async (text, refusal) => {
    installFakeHost("desktop", { start_service: () => Promise.reject(new Error(text)) });
    await store().startService(svc("a"));
    expect(store().states.a).toEqual({ serviceId: "a", status: "crashed", notStarted: text });
    expect(toasts()).toEqual([{ kind: "error", message: `Failed to start svc-a: ${text}` }]);
    expect(refusals().a).toEqual(refusal);
  });

  it("is forgotten as the next start is sent, which may ignore the busy port", async () => {
    const answer = deferred<number>();
    const fake = installFakeHost("desktop", { start_service: () => answer.promise });
    useStartRefusals.getState().refuse("a", { port: 3000, message: "Port 3000 is already in use" });
    const starting = store().startService(svc("a"), { ignoreBusyPort: true });
    expect(refusals()).toEqual({});
    expect(fake.calls).toEqual([{ name: "start_service", args: { serviceId: "a", ignoreBusyPort: true } }]);
    answer.resolve(9);
    await starting;
  });

  it("is forgotten once the service is seen running, by an event or a listing", async () => {
    const fake = installFakeHost("desktop", { list_service_states: () => [running("b")] });
    const refusal = { port: 3000, message: "Port 3000 is already in use" };
    for (const id of ["a", "b", "c"]) useStartRefusals.getState().refuse(id, refusal);
    const end = subscribeServiceStatus();
    await new Promise((r) => setTimeout(r, 0));
    fake.emit("service-status", { serviceId: "c", status: "stopped" });
    fake.emit("service-status", running("a"));
    expect(Object.keys(refusals())).toEqual(["b", "c"]);
    await store().reloadRunStates();
    expect(Object.keys(refusals())).toEqual(["c"]);
    end();
  });
});

describe("project changes", () => {
  const withShop = (states: Record<string, ServiceState> = {}) =>
    useProjectStore.setState({ projects: [shop], states });

  it.each([
    ["(root)", ["b", "d"], ["a", "c"]],
    ["api", ["a", "c", "d"], ["b"]],
    ["nowhere", ["a", "b", "c", "d"], []],
  ])("deleteFolder %s keeps the other folders' services and stops only active ones", async (label, kept, inFolder) => {
    const fake = installFakeHost("desktop", { stop_service: () => Promise.reject(new Error("gone")), update_project: () => null });
    withShop({ a: running("a"), b: running("b"), c: { serviceId: "c", status: "crashed" } });
    await store().deleteFolder("p1", label);

    const stopped = fake.calls.filter((c) => c.name === "stop_service").map((c) => c.args!.serviceId);
    expect(stopped).toEqual(inFolder.filter((id) => id === "a" || id === "b"));
    const sent = fake.calls.find((c) => c.name === "update_project")!.args!.project as Project;
    expect(sent.services.map((s) => s.id)).toEqual(kept);
    expect(store().projects[0]!.services.map((s) => s.id)).toEqual(kept);
  });

  it("deleteService of a project that disappeared sends nothing and says nothing", async () => {
    const fake = installFakeHost("desktop", { stop_service: () => null, update_project: () => null });
    await store().deleteService("p1", "a");
    expect(fake.calls).toEqual([]);
    expect(toasts()).toEqual([]);
  });

  it("deleteService stops an active service first and sends the project without it", async () => {
    const fake = installFakeHost("desktop", { stop_service: () => null, update_project: () => null });
    withShop({ b: running("b") });
    await store().deleteService("p1", "b");
    expect(fake.calls.map((c) => c.name)).toEqual(["stop_service", "update_project"]);
    expect(store().projects[0]!.services.map((s) => s.id)).toEqual(["a", "c", "d"]);
  });

  it("deleteProject stops the active services, ignores failed stops and keeps their states", async () => {
    const fake = installFakeHost("desktop", {
      stop_service: () => Promise.reject(new Error("gone")),
      delete_project: () => null,
    });
    withShop({ a: running("a"), c: { serviceId: "c", status: "starting" }, d: { serviceId: "d", status: "stopped" } });
    await store().deleteProject("p1");
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ["stop_service", { serviceId: "a" }],
      ["stop_service", { serviceId: "c" }],
      ["delete_project", { projectId: "p1" }],
    ]);
    expect(store().projects).toEqual([]);
    expect(Object.keys(store().states)).toEqual(["a", "c", "d"]);
  });

  it("passes failures of changes to the caller and leaves the list as it was", async () => {
    installFakeHost("desktop", {
      update_project: () => Promise.reject(new Error("project p1 not found")),
      delete_project: () => Promise.reject(new Error("disk full")),
    });
    withShop();
    await expect(store().updateProject({ ...shop, name: "Renamed" })).rejects.toThrow("project p1 not found");
    await expect(store().deleteProject("p1")).rejects.toThrow("disk full");
    expect(store().projects).toEqual([shop]);
    expect(toasts()).toEqual([]);
  });

  it("appends created projects and replaces updated ones in place", async () => {
    const other: Project = { ...shop, id: "p2", name: "Blog", services: [] };
    const grown: Project = { ...shop, services: [...shop.services, svc("e", "docs")] };
    installFakeHost("desktop", {
      create_project_from_detection: () => other,
      add_folder_to_project: () => grown,
      update_project: () => null,
    });
    withShop();
    const detection = { folderLabel: "docs", services: [svc("e", "docs")], warnings: [] };
    await expect(store().createFromDetection(detection)).resolves.toEqual(other);
    await expect(store().addFolderToProject("p1", detection)).resolves.toEqual(grown);
    expect(store().projects).toEqual([grown, other]);
    await store().updateProject({ ...other, name: "Journal" });
    expect(store().projects.map((p) => p.name)).toEqual(["Shop", "Journal"]);
  });
});

describe("service-status subscription", () => {
  it("stores every delivered state whole, also for unknown services", async () => {
    const fake = installFakeHost("desktop");
    useProjectStore.setState({ states: { a: running("a") } });
    const end = subscribeServiceStatus();
    await new Promise((r) => setTimeout(r, 0));
    fake.emit("service-status", { serviceId: "a", status: "stopped" });
    fake.emit("service-status", running("ghost"));
    expect(store().states).toEqual({ a: { serviceId: "a", status: "stopped" }, ghost: running("ghost") });
    end();
    expect(fake.listenerCount("service-status")).toBe(0);
  });

  it("reads the run states again when the host's events come back after a break", async () => {
    let answer = [running("b")];
    const fake = installFakeHost("web", { list_service_states: () => answer });
    useProjectStore.setState({ states: { a: running("a") } });
    const end = subscribeServiceStatus();
    await new Promise((r) => setTimeout(r, 0));
    fake.emit("host-reconnected", {});
    await new Promise((r) => setTimeout(r, 0));
    expect(store().states).toEqual({ b: running("b") });
    end();
    answer = [];
    fake.emit("host-reconnected", {});
    await new Promise((r) => setTimeout(r, 0));
    expect(store().states).toEqual({ b: running("b") });
    expect(fake.listenerCount("host-reconnected")).toBe(0);
  });

  // What the page asks after each of the host's events, and whether it holds the page refused.
  const hostEvents: { name: string; events: string[]; asked: string[]; refused: boolean }[] = [
    { name: "a refusal holds until the host takes the page again", events: ["host-refused", "host-refused"], asked: [], refused: true },
    {
      name: "the return after refusals reads the projects too",
      events: ["host-refused", "host-refused", "host-reconnected"],
      asked: ["list_projects", "list_service_states"],
      refused: false,
    },
    {
      name: "a later break is an ordinary one again",
      events: ["host-refused", "host-reconnected", "host-reconnected"],
      asked: ["list_projects", "list_service_states", "list_service_states"],
      refused: false,
    },
  ];

  it.each(hostEvents)("$name", async ({ events, asked, refused }) => {
    const fake = installFakeHost("web", { list_projects: () => [shop], list_service_states: () => [] });
    const end = subscribeServiceStatus();
    await new Promise((r) => setTimeout(r, 0));
    for (const event of events) {
      fake.emit(event, {});
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(fake.calls.map((c) => c.name)).toEqual(asked);
    expect(store().hostRefused).toBe(refused);
    end();
    expect(fake.listenerCount("host-refused")).toBe(0);
  });
});

describe("crash notices from the core's events", () => {
  const settle = () => new Promise((r) => setTimeout(r, 0));

  afterEach(() => {
    resetStore(useMainViewStore);
    resetStore(useCrashNotificationChoice);
    vi.unstubAllGlobals();
  });

  it("desktop: tells a crash through the host, once for a repeat, and opens the log of an activated one", async () => {
    const fake = installFakeHost("desktop", { host_notify: () => true });
    useProjectStore.setState({ projects: [shop] });
    const end = subscribeServiceStatus();
    await settle();

    fake.emit("service-status", { serviceId: "b", status: "crashed", exitCode: 3 });
    fake.emit("service-status", { serviceId: "b", status: "crashed", exitCode: 3 });
    fake.emit("service-status", { serviceId: "a", status: "stopped", exitCode: 1 });
    expect(store().states.b).toEqual({ serviceId: "b", status: "crashed", exitCode: 3 });
    expect(fake.calls).toEqual([
      { name: "host_notify", args: { title: "svc-b crashed", body: "Exited with code 3 · Shop", serviceId: "b" } },
    ]);

    fake.emit("host-notification-activated", { serviceId: "b" });
    fake.emit("host-notification-activated", { serviceId: "b" });
    expect(useMainViewStore.getState().logRequest).toEqual({ serviceId: "b", seq: 2 });
    end();
    expect(fake.listenerCount("host-notification-activated")).toBe(0);
  });

  it("web: a hidden tab shows the crash, and a click opens the service's log", async () => {
    const fake = installFakeHost("web");
    const { shown } = installFakeNotification("granted");
    setTabHidden(true);
    vi.spyOn(window, "focus").mockImplementation(() => {});
    useCrashNotificationChoice.setState({ on: true });
    useProjectStore.setState({ projects: [shop] });
    const end = subscribeServiceStatus();
    await settle();

    fake.emit("service-status", { serviceId: "d", status: "crashed", signal: "SIGKILL" });
    expect(shown.map((n) => [n.title, n.options.body])).toEqual([["svc-d crashed", "Ended by SIGKILL · Shop"]]);
    expect(useMainViewStore.getState().logRequest).toBeNull();
    shown[0]!.onclick!();
    expect(useMainViewStore.getState().logRequest).toEqual({ serviceId: "d", seq: 1 });
    expect(fake.calls).toEqual([]);
    end();
  });
});
