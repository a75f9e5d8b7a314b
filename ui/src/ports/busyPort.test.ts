import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useDialogStore } from "../host/dialogStore";
import { useNotificationStore } from "../state/notificationStore";
import { subscribeServiceStatus, useProjectStore } from "../state/projectStore";
import { useStartRefusals } from "../state/startRefusals";
import type { PortInfo, Project, Service, ServiceState } from "../state/types";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { FREE_PORT_POLL_MS, FREE_PORT_WAIT_MS, freePortAndStart } from "./busyPort";
import { usePortsStore } from "./portsStore";

const web: Service = { id: "web", name: "web", command: "npm run dev", cwd: "/p", port: 3000, enabled: true };
const api: Service = { id: "api", name: "api", command: "npm start", cwd: "/p", port: 3000, enabled: true };
const shop: Project = { id: "p1", name: "Shop", services: [web, api], createdAt: "2024-01-01T00:00:00Z" };
const node: PortInfo = { port: 3000, pid: 41, command: "node", address: "127.0.0.1" };
const other: PortInfo = { port: 5432, pid: 77, command: "postgres", address: "[::1]" };

const toasts = () => useNotificationStore.getState().toasts.map(({ kind, message }) => ({ kind, message }));
const refusal = { port: 3000, message: "Port 3000 is already in use by node (pid 41)" };
const running = (serviceId: string): ServiceState => ({ serviceId, status: "running", pid: 5, startedAt: "2024-01-01T00:00:00Z" });

beforeEach(() => {
  resetStore(useProjectStore);
  resetStore(usePortsStore);
  resetStore(useDialogStore);
  resetStore(useStartRefusals);
  useNotificationStore.setState({ toasts: [] });
  useProjectStore.setState({ projects: [shop] });
  useStartRefusals.getState().refuse("web", refusal);
  // Only the waits are faked: the host's answers are promises.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
});
afterEach(() => vi.useRealTimers());

/**
 * A desktop host on which `holders` hold port 3000 until `releaseMs` after their kill; the kill
 * question is answered `answer`.
 */
function machine({ holders = [node], answer = true, releaseMs = 0 } = {}) {
  let releasedAt = Infinity;
  return installFakeHost("desktop", {
    list_listening_ports: () => [...(Date.now() >= releasedAt ? [] : holders), other],
    host_confirm: () => answer,
    kill_port_process: () => {
      releasedAt = Date.now() + releaseMs;
      return null;
    },
    stop_service: () => null,
    start_service: () => 9,
  });
}

const names = (host: ReturnType<typeof machine>) => host.calls.map((c) => c.name);
/** The calls other than listings, which the ports panel's own relist adds to. */
const actions = (host: ReturnType<typeof machine>) => host.calls.filter((c) => c.name !== "list_listening_ports");

describe("freeing a port held by another process", () => {
  it("asks the ports panel's question first, kills gracefully, waits until the port is free, then starts", async () => {
    const host = machine({ releaseMs: 600 });
    const done = freePortAndStart(web, 3000);
    await vi.advanceTimersByTimeAsync(0);
    expect(names(host).slice(0, 3)).toEqual(["list_listening_ports", "host_confirm", "kill_port_process"]);
    expect(host.calls[1]!.args).toEqual({
      title: "Kill process",
      message: "node (PID 41) is holding port :3000. Stop gracefully (SIGTERM)?",
      okLabel: "Kill",
      cancelLabel: "Cancel",
    });
    expect(host.calls[2]!.args).toEqual({ pid: 41, force: false });

    // Still held at the listings 0, 250 and 500 ms after the kill: nothing is started meanwhile.
    await vi.advanceTimersByTimeAsync(2 * FREE_PORT_POLL_MS);
    expect(names(host)).not.toContain("start_service");
    await vi.advanceTimersByTimeAsync(FREE_PORT_POLL_MS);
    expect(names(host)).toContain("start_service");
    await done;
    expect(actions(host).map((c) => [c.name, c.args])).toEqual([
      ["host_confirm", expect.anything()],
      ["kill_port_process", { pid: 41, force: false }],
      ["start_service", { serviceId: "web" }],
    ]);
    expect(useProjectStore.getState().states.web).toMatchObject({ status: "running", pid: 9 });
    expect(useStartRefusals.getState().refusals).toEqual({});
  });

  it("starts nothing when the question is declined, and keeps the offer", async () => {
    const host = machine({ answer: false });
    await freePortAndStart(web, 3000);
    expect(names(host)).toEqual(["list_listening_ports", "host_confirm"]);
    expect(useStartRefusals.getState().refusals.web).toEqual(refusal);
    expect(toasts()).toEqual([]);
  });

  it("gives up after five seconds of a port still held and says so", async () => {
    const host = machine({ releaseMs: Infinity });
    const done = freePortAndStart(web, 3000);
    await vi.advanceTimersByTimeAsync(FREE_PORT_WAIT_MS - FREE_PORT_POLL_MS);
    expect(toasts().filter((t) => t.kind === "error")).toEqual([]);
    await vi.advanceTimersByTimeAsync(FREE_PORT_POLL_MS);
    await done;
    expect(names(host)).not.toContain("start_service");
    expect(toasts().filter((t) => t.kind === "error")).toEqual([
      { kind: "error", message: "Port 3000 is still in use; web was not started" },
    ]);
    // Nothing more goes out once the time is up.
    const sent = host.calls.length;
    await vi.advanceTimersByTimeAsync(10 * FREE_PORT_POLL_MS);
    expect(host.calls).toHaveLength(sent);
  });

  it("asks in the page's own dialog in the browser host", async () => {
    let killed = false;
    const host = installFakeHost("web", {
      list_listening_ports: () => (killed ? [] : [node]),
      kill_port_process: () => {
        killed = true;
        return null;
      },
      start_service: () => 9,
    });
    const done = freePortAndStart(web, 3000);
    await vi.advanceTimersByTimeAsync(0);
    const [request] = useDialogStore.getState().requests;
    expect(request).toMatchObject({
      kind: "confirm",
      options: { title: "Kill process", message: "node (PID 41) is holding port :3000. Stop gracefully (SIGTERM)?" },
    });
    expect(host.calls.map((c) => c.name)).toEqual(["list_listening_ports"]);
    if (request?.kind !== "confirm") throw new Error("no question asked");
    request.settle(true);
    await done;
    expect(host.calls.map((c) => c.name)).toEqual(["list_listening_ports", "kill_port_process", "list_listening_ports", "start_service"]);
  });
});

describe("freeing a port held by Corvel", () => {
  it("stops the Corvel service holding it, waits for the core to say it ended, then starts, without asking", async () => {
    const stopped = deferred<null>();
    const host = installFakeHost("desktop", {
      list_listening_ports: () => [{ ...node, serviceId: "api", projectId: "p1" }],
      stop_service: () => stopped.promise,
      start_service: () => 9,
    });
    useProjectStore.setState({ states: { api: running("api") } });
    const end = subscribeServiceStatus();
    const done = freePortAndStart(web, 3000);
    await vi.advanceTimersByTimeAsync(0);
    expect(host.calls.map((c) => [c.name, c.args])).toEqual([
      ["list_listening_ports", {}],
      ["stop_service", { serviceId: "api" }],
    ]);
    host.emit("service-status", { ...running("api"), status: "stopping" });
    stopped.resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    // A stop taken on is not a run ended: the holder may keep the port for seconds yet.
    expect(host.calls.map((c) => c.name)).toEqual(["list_listening_ports", "stop_service"]);
    host.emit("service-status", { serviceId: "api", status: "stopped" });
    await done;
    expect(host.calls.map((c) => c.name)).toEqual(["list_listening_ports", "stop_service", "start_service"]);
    expect(useProjectStore.getState().states).toMatchObject({ api: { status: "stopped" }, web: { status: "running" } });
    end();
  });

  it("starts nothing when the holder's stop fails", async () => {
    const host = installFakeHost("desktop", {
      list_listening_ports: () => [{ ...node, serviceId: "api", projectId: "p1" }],
      stop_service: () => Promise.reject(new Error("no such process")),
    });
    await freePortAndStart(web, 3000);
    expect(host.calls.map((c) => c.name)).toEqual(["list_listening_ports", "stop_service"]);
    expect(toasts()).toEqual([{ kind: "error", message: "Failed to stop api: no such process" }]);
  });

  it("never offers to end Corvel itself: it only says so", async () => {
    const host = machine({ holders: [{ ...node, command: "corvel", own: true }] });
    await freePortAndStart(web, 3000);
    expect(names(host)).toEqual(["list_listening_ports"]);
    expect(toasts()).toEqual([{ kind: "error", message: "Port 3000 is held by Corvel itself; give web another port" }]);
  });
});

describe("before anything is ended", () => {
  it("starts at once when the holder is already gone", async () => {
    const host = installFakeHost("desktop", { list_listening_ports: () => [other], start_service: () => 9 });
    await freePortAndStart(web, 3000);
    expect(host.calls.map((c) => c.name)).toEqual(["list_listening_ports", "start_service"]);
  });

  it("ends and starts nothing when the holder cannot be listed", async () => {
    const host = installFakeHost("desktop", { list_listening_ports: () => Promise.reject(new Error("lsof failed")) });
    await freePortAndStart(web, 3000);
    expect(host.calls.map((c) => c.name)).toEqual(["list_listening_ports"]);
    expect(toasts()).toEqual([{ kind: "error", message: "Failed to list ports: lsof failed" }]);
  });
});
