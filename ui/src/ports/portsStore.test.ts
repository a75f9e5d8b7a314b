import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNotificationStore } from "../state/notificationStore";
import type { PortInfo } from "../state/types";
import { installFakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { useProjectStore } from "../state/projectStore";
import type { Project } from "../state/types";
import { RELIST_AFTER_KILL_MS, RELIST_AFTER_STOP_LIMIT_MS, usePortsStore } from "./portsStore";

const node3000: PortInfo = { port: 3000, pid: 41, command: "node", address: "*" };

beforeEach(() => {
  resetStore(usePortsStore);
  resetStore(useProjectStore);
  useNotificationStore.setState({ toasts: [] });
  // Only the store's own delay is faked: the host's answers are promises.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => vi.useRealTimers());

describe("the list after a kill", () => {
  it.each([
    ["a kill that went through lists again after exactly the delay", () => null, 1],
    [
      "a failed kill lists nothing again",
      () => {
        throw new Error("kill: (41) - No such process");
      },
      0,
    ],
  ])("%s", async (_, kill, relists) => {
    const host = installFakeHost("desktop", {
      list_listening_ports: () => [],
      host_confirm: () => true,
      kill_port_process: kill,
    });
    const listings = () => host.calls.filter((c) => c.name === "list_listening_ports").length;
    await usePortsStore.getState().kill(node3000, false);
    await vi.advanceTimersByTimeAsync(RELIST_AFTER_KILL_MS - 1);
    expect(listings()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(listings()).toBe(relists);
    await vi.advanceTimersByTimeAsync(10 * RELIST_AFTER_KILL_MS);
    expect(listings()).toBe(relists);
  });
});

describe("the list after a service's stop", () => {
  const shop: Project = {
    id: "p1",
    name: "Shop",
    services: [{ id: "web", name: "web", command: "npm run dev", cwd: "/p", enabled: true }],
    createdAt: "2024-01-01T00:00:00Z",
  };
  const web: PortInfo = { port: 5173, pid: 52, command: "node", address: "*", serviceId: "web", projectId: "p1" };

  it("waits for the run to end, and lists anyway once the limit passes without word of it", async () => {
    useProjectStore.setState({ projects: [shop], states: { web: { serviceId: "web", status: "running", pid: 52 } } });
    const host = installFakeHost("desktop", {
      list_listening_ports: () => [],
      host_confirm: () => true,
      stop_service: () => null,
    });
    const listings = () => host.calls.filter((c) => c.name === "list_listening_ports").length;
    expect(await usePortsStore.getState().stopService(web, { service: shop.services[0]!, project: shop })).toBe(true);

    await vi.advanceTimersByTimeAsync(RELIST_AFTER_STOP_LIMIT_MS - 1);
    expect(listings()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(listings()).toBe(1);
    // A run that ends after all does not list a second time.
    useProjectStore.getState().applyServiceState({ serviceId: "web", status: "stopped" });
    await vi.advanceTimersByTimeAsync(RELIST_AFTER_STOP_LIMIT_MS);
    expect(listings()).toBe(1);
  });
});
