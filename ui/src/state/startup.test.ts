import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeHost } from "../testing/fakeHost";
import type { Project, ServiceState } from "./types";

const project: Project = {
  id: "p1",
  name: "Shop",
  services: [{ id: "a", name: "web", command: "npm run dev", cwd: "/p", enabled: true }],
  createdAt: "2024-01-01T00:00:00Z",
};

// A fresh module per test: the first load is begun once per page.
async function freshStartup() {
  vi.resetModules();
  const startup = await import("./startup");
  const { useProjectStore } = await import("./projectStore");
  return { ...startup, useProjectStore };
}

beforeEach(() => {
  delete (window as { __CORVEL_HOST__?: unknown }).__CORVEL_HOST__;
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the page's first load", () => {
  it("listens to run states before it asks which services run, and only once per page", async () => {
    const fake = installFakeHost("desktop", {
      list_projects: () => [project],
      list_service_states: () => {
        listenersWhenListed.push(fake.listenerCount("service-status"));
        return [];
      },
      get_service_usage: () => [],
    });
    const listenersWhenListed: number[] = [];
    const { beginFirstLoad, firstLoadBegun, useProjectStore } = await freshStartup();

    expect(firstLoadBegun()).toBe(false);
    await Promise.all([beginFirstLoad(), beginFirstLoad()]);
    expect(firstLoadBegun()).toBe(true);
    expect(listenersWhenListed).toEqual([1]);
    expect(fake.calls.filter((c) => c.name === "list_projects")).toHaveLength(1);
    expect(useProjectStore.getState().projects).toEqual([project]);

    // A final status that comes after the listing still reaches the store.
    const stopped: ServiceState = { serviceId: "a", status: "stopped" };
    fake.emit("service-status", { serviceId: "a", status: "running", pid: 4, startedAt: "2024-01-01T00:00:01Z" });
    fake.emit("service-status", stopped);
    expect(useProjectStore.getState().states.a?.status).toBe("stopped");
  });

  it("waits for the list up to its limit, and no longer", async () => {
    vi.useFakeTimers();
    const answer = deferred<Project[]>();
    installFakeHost("desktop", { list_projects: () => answer.promise, list_service_states: () => [], get_service_usage: () => [] });
    const { beginFirstLoad, firstListOrTimeout, useProjectStore } = await freshStartup();

    let waited = false;
    void firstListOrTimeout(beginFirstLoad(), 150).then(() => (waited = true));
    await vi.advanceTimersByTimeAsync(149);
    expect(waited).toBe(false);
    expect(useProjectStore.getState().loading).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(waited).toBe(true);

    answer.resolve([project]);
    await vi.advanceTimersByTimeAsync(0);
    expect(useProjectStore.getState().loading).toBe(false);
  });

  it("resolves at the answer when it comes first", async () => {
    vi.useFakeTimers();
    installFakeHost("web", { list_projects: () => [project], list_service_states: () => [], get_service_usage: () => [] });
    const { beginFirstLoad, firstListOrTimeout } = await freshStartup();
    let waited = false;
    void firstListOrTimeout(beginFirstLoad(), 10_000).then(() => (waited = true));
    await vi.advanceTimersByTimeAsync(1);
    expect(waited).toBe(true);
  });

  it("sends nothing outside a host", async () => {
    const { beginFirstLoad, firstLoadBegun } = await freshStartup();
    await beginFirstLoad();
    expect(firstLoadBegun()).toBe(false);
  });
});
