import { beforeEach, describe, expect, it, vi } from "vitest";
import { useDialogStore } from "../host/dialogStore";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { cardHandlers, openServiceAddress } from "./cardHandlers";
import { useMainViewStore } from "./mainViewStore";
import { useNotificationStore } from "./notificationStore";
import { useProjectStore } from "./projectStore";
import { useStartRefusals } from "./startRefusals";
import type { Project, ServiceState } from "./types";
import { svc } from "../testing/records";

const shop: Project = {
  id: "p1",
  name: "Shop",
  services: [
    svc("web", { folderLabel: "shop/web" }),
    svc("api", { folderLabel: "shop/api" }),
    svc("worker", { folderLabel: "shop/web", enabled: false }),
    svc("docs"),
  ],
  createdAt: "2024-01-01T00:00:00+00:00",
};
const state = (serviceId: string, status: ServiceState["status"]): ServiceState => ({ serviceId, status });

const toasts = () => useNotificationStore.getState().toasts.map(({ kind, message }) => ({ kind, message }));
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetStore(useProjectStore);
  useProjectStore.setState({ projects: [shop] });
  useNotificationStore.setState({ toasts: [] });
  resetStore(useDialogStore);
  resetStore(useMainViewStore);
  resetStore(useStartRefusals);
});

/** A desktop host whose confirmation answers `answer` and whose commands succeed. */
function desktop(answer: boolean, overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeHost("desktop", {
    host_confirm: () => answer,
    stop_service: () => null,
    update_project: () => null,
    delete_project: () => null,
    ...overrides,
  });
}

describe("deletions ask first, with the counts and the running note", () => {
  const cases = [
    {
      name: "a service that runs",
      states: [state("api", "running")],
      act: () => cardHandlers.onDeleteService(shop, shop.services[1]!),
      title: "Delete service",
      message: 'Delete "api" from Shop? 1 service currently running will be stopped.',
      calls: ["stop_service", "update_project"],
      left: ["web", "worker", "docs"],
    },
    {
      name: "an idle service",
      states: [],
      act: () => cardHandlers.onDeleteService(shop, shop.services[3]!),
      title: "Delete service",
      message: 'Delete "docs" from Shop?',
      calls: ["update_project"],
      left: ["web", "api", "worker"],
    },
    {
      name: "a folder of one running service, all singular",
      states: [state("api", "starting")],
      act: () => cardHandlers.onDeleteFolder(shop, "shop/api"),
      title: "Delete folder",
      message: 'Delete folder "shop/api" from Shop? 1 service will be removed. 1 service currently running will be stopped.',
      calls: ["stop_service", "update_project"],
      left: ["web", "worker", "docs"],
    },
    {
      name: "a service waiting for its restart, which the delete cancels first",
      states: [{ serviceId: "api", status: "crashed", exitCode: 1, restartAt: "2024-01-01T00:00:05+00:00", restarts: 0 } satisfies ServiceState],
      act: () => cardHandlers.onDeleteService(shop, shop.services[1]!),
      title: "Delete service",
      message: 'Delete "api" from Shop? 1 service currently running will be stopped.',
      calls: ["stop_service", "update_project"],
      left: ["web", "worker", "docs"],
    },
    {
      name: "a folder of two, the disabled one counted too",
      states: [state("web", "running"), state("worker", "running")],
      act: () => cardHandlers.onDeleteFolder(shop, "shop/web"),
      title: "Delete folder",
      message: 'Delete folder "shop/web" from Shop? 2 services will be removed. 2 services currently running will be stopped.',
      calls: ["stop_service", "stop_service", "update_project"],
      left: ["api", "docs"],
    },
    {
      name: "a project with crashed and stopped services only",
      states: [state("web", "crashed"), state("api", "stopped")],
      act: () => cardHandlers.onDeleteProject(shop),
      title: "Delete project",
      message: 'Delete project "Shop"? This cannot be undone.',
      calls: ["delete_project"],
      left: null,
    },
  ];

  it.each(cases)("$name", async ({ states, act, title, message, calls, left }) => {
    for (const answer of [false, true]) {
      useProjectStore.setState({ projects: [shop], states: Object.fromEntries(states.map((s) => [s.serviceId, s])) });
      const host = desktop(answer);
      await act();
      const [asked, ...rest] = host.calls;
      expect(asked).toEqual({
        name: "host_confirm",
        args: { title, message, okLabel: "Delete", cancelLabel: "Cancel" },
      });
      if (!answer) {
        // Cancel changes nothing.
        expect(rest).toEqual([]);
        expect(useProjectStore.getState().projects).toEqual([shop]);
        continue;
      }
      expect(rest.map((c) => c.name)).toEqual(calls);
      const projects = useProjectStore.getState().projects;
      if (left === null) expect(projects).toEqual([]);
      else expect(projects[0]!.services.map((s) => s.id)).toEqual(left);
    }
    expect(toasts()).toEqual([]);
  });

  it("speaks of all running services of the project", async () => {
    useProjectStore.setState({ states: { web: state("web", "running"), api: state("api", "starting"), docs: state("docs", "stopped") } });
    const host = desktop(false);
    await cardHandlers.onDeleteProject(shop);
    expect(host.calls[0]!.args!.message).toBe(
      'Delete project "Shop"? This cannot be undone. 2 services currently running will be stopped.',
    );
  });

  it("shows the core's error text unchanged when the confirmed delete fails", async () => {
    desktop(true, {
      delete_project: () => Promise.reject(new Error("failed to write db file at /h/db.json: No space left on device (os error 28)")),
      update_project: () => Promise.reject(new Error("project p1 not found")),
    });
    await cardHandlers.onDeleteProject(shop);
    await cardHandlers.onDeleteFolder(shop, "(root)");
    expect(toasts()).toEqual([
      { kind: "error", message: "failed to write db file at /h/db.json: No space left on device (os error 28)" },
      { kind: "error", message: "project p1 not found" },
    ]);
    expect(useProjectStore.getState().projects).toEqual([shop]);
  });

  it("asks in the page's own dialog in the browser host", async () => {
    const host = installFakeHost("web", { delete_project: () => null });
    const deleting = cardHandlers.onDeleteProject(shop);
    const [request] = useDialogStore.getState().requests;
    expect(request).toMatchObject({
      kind: "confirm",
      options: { title: "Delete project", message: 'Delete project "Shop"? This cannot be undone.' },
    });
    if (request?.kind !== "confirm") throw new Error("no confirmation asked");
    request.settle(true);
    await deleting;
    expect(host.calls.map((c) => c.name)).toEqual(["delete_project"]);
  });
});

describe("starting and stopping", () => {
  it("Play all starts one service at a time, each dependency before the services that need it", async () => {
    const app: Project = {
      ...shop,
      services: [
        svc("web", { dependsOn: ["api"] }),
        svc("api", { dependsOn: ["db", "cache"] }),
        svc("cache"),
        svc("db"),
        svc("docs", { enabled: false, dependsOn: ["db"] }),
      ],
    };
    const answers: ReturnType<typeof deferred<number | null>>[] = [];
    const host = installFakeHost("desktop", {
      start_service: () => {
        const answer = deferred<number | null>();
        answers.push(answer);
        return answer.promise;
      },
    });
    const asked = () => host.calls.map((c) => c.args!.serviceId);
    const status = (id: string) => useProjectStore.getState().states[id]?.status;

    cardHandlers.onPlayAll(app);
    await flush();
    expect(asked()).toEqual(["db"]);
    answers[0]!.resolve(7);
    await flush();
    expect(asked()).toEqual(["db", "cache"]);
    // A refused start is reported and the rest go on.
    answers[1]!.reject(new Error("Port 6379 is already in use"));
    await flush();
    expect(asked()).toEqual(["db", "cache", "api"]);
    // api now waits for its dependencies: answered at once without a pid, and the next goes out.
    answers[2]!.resolve(null);
    await flush();
    expect(asked()).toEqual(["db", "cache", "api", "web"]);
    answers[3]!.resolve(null);
    await flush();

    expect([status("db"), status("cache"), status("api"), status("web"), status("docs")]).toEqual([
      "running",
      "crashed",
      // Until the core's "waiting" arrives.
      "starting",
      "starting",
      undefined,
    ]);
    expect(toasts()).toEqual([{ kind: "error", message: "Failed to start cache: Port 6379 is already in use" }]);
  });

  it.each<[string, ServiceState | undefined, boolean]>([
    ["never run", undefined, true],
    ["stopped", state("web", "stopped"), true],
    ["crashed", state("web", "crashed"), true],
    ["blocked", { serviceId: "web", status: "blocked", blockedBy: "db", reason: "db crashed" }, true],
    ["running", state("web", "running"), false],
    ["starting", state("web", "starting"), false],
    ["waiting for its dependencies", { serviceId: "web", status: "waiting", waitingFor: ["db"] }, false],
    ["waiting for its restart", { serviceId: "web", status: "crashed", restartAt: "2024-01-01T00:00:05+00:00" }, false],
  ])("Play all over a service %s starts it: %s", async (_, known, started) => {
    const host = installFakeHost("desktop", { start_service: () => 9 });
    useProjectStore.setState({ states: known ? { web: known } : {} });
    cardHandlers.onPlayAll({ ...shop, services: [svc("web")] });
    await flush();
    expect(host.calls.length).toBe(started ? 1 : 0);
  });

  it("Play all reports a service refused over a busy port once, offers it the ways on and starts the others", async () => {
    const busy = "Port 3000 is already in use by node (pid 41)";
    installFakeHost("desktop", {
      start_service: ({ serviceId }) => (serviceId === "api" ? Promise.reject(new Error(busy)) : 7),
    });
    cardHandlers.onPlayAll(shop);
    await flush();
    expect(toasts()).toEqual([{ kind: "error", message: `Failed to start api: ${busy}` }]);
    const states = useProjectStore.getState().states;
    expect([states.web?.status, states.api?.status, states.docs?.status]).toEqual(["running", "crashed", "running"]);
    expect(useStartRefusals.getState().refusals).toEqual({ api: { port: 3000, message: busy } });
  });

  it("Stop all stops the project as a whole; once it has, its idle services read Stopped", async () => {
    const answer = deferred<null>();
    const host = installFakeHost("desktop", { stop_project: () => answer.promise });
    const crashed: ServiceState = { serviceId: "api", status: "crashed", exitCode: 1 };
    const before = { web: state("web", "running"), api: crashed };
    useProjectStore.setState({ states: before });
    cardHandlers.onStopAll(shop);
    await flush();
    expect(host.calls).toEqual([{ name: "stop_project", args: { projectId: "p1" } }]);
    expect(useProjectStore.getState().states).toEqual(before);

    answer.resolve(null);
    await flush();
    // The running one follows the core's stopping and final status; the crash stays told.
    expect(useProjectStore.getState().states).toEqual({
      ...before,
      worker: state("worker", "stopped"),
      docs: state("docs", "stopped"),
    });
    expect(toasts()).toEqual([]);
  });

  it("Stop all refused: says so and changes no row", async () => {
    installFakeHost("desktop", { stop_project: () => Promise.reject(new Error("project p1 not found")) });
    cardHandlers.onStopAll(shop);
    await flush();
    expect(useProjectStore.getState().states).toEqual({});
    expect(toasts()).toEqual([{ kind: "error", message: "Failed to stop Shop: project p1 not found" }]);
  });

  it("a row's toggle starts or stops its service", async () => {
    const host = installFakeHost("desktop", { start_service: () => 42, stop_service: () => null });
    cardHandlers.onToggleService(shop.services[0]!, true);
    cardHandlers.onToggleService(shop.services[1]!, false);
    await flush();
    expect(host.calls.map((c) => [c.name, c.args!.serviceId])).toEqual([
      ["start_service", "web"],
      ["stop_service", "api"],
    ]);
  });
});

describe("rename, edit, add folder", () => {
  it("rename sends the whole project with the new name; a refusal shows the core's text and keeps the name", async () => {
    const host = desktop(true);
    await cardHandlers.onRenameProject(shop, "Harbour");
    expect(host.calls[0]).toEqual({ name: "update_project", args: { project: { ...shop, name: "Harbour" } } });
    expect(useProjectStore.getState().projects[0]!.name).toBe("Harbour");
    expect(toasts()).toEqual([]);

    desktop(true, { update_project: () => Promise.reject(new Error("project p1 not found")) });
    await cardHandlers.onRenameProject(shop, "Quay");
    expect(toasts()).toEqual([{ kind: "error", message: "project p1 not found" }]);
    expect(useProjectStore.getState().projects[0]!.name).toBe("Harbour");
  });

  it("edit sets the edit target", () => {
    cardHandlers.onEditService(shop, shop.services[2]!);
    expect(useMainViewStore.getState().editTarget).toEqual({ project: shop, service: shop.services[2] });
  });

  it("Add folder opens the same picker as the header, whatever the project", async () => {
    const host = installFakeHost("desktop", { host_pick_folder: () => null });
    cardHandlers.onAddFolder(shop);
    await flush();
    expect(host.calls).toEqual([{ name: "host_pick_folder", args: {} }]);
  });
});

describe("opening a service's address", () => {
  it("asks the desktop host for the default browser and reports a refusal", async () => {
    const host = installFakeHost("desktop", {
      host_open_url: () => Promise.reject(new Error("no application is registered for http")),
    });
    await openServiceAddress(5173);
    expect(host.calls).toEqual([{ name: "host_open_url", args: { url: "http://localhost:5173" } }]);
    expect(toasts()).toEqual([
      { kind: "error", message: "Failed to open http://localhost:5173: no application is registered for http" },
    ]);
  });

  it("opens a new tab in the browser host", async () => {
    installFakeHost("web");
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openServiceAddress(3000);
    expect(open).toHaveBeenCalledWith("http://localhost:3000", "_blank", "noopener,noreferrer");
    open.mockRestore();
    expect(toasts()).toEqual([]);
  });
});
