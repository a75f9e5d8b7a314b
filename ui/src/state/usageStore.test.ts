import { beforeEach, describe, expect, it } from "vitest";
import { deferred, installFakeHost, type FakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { subscribeServiceStatus, useProjectStore } from "./projectStore";
import type { ServiceState, ServiceUsage } from "./types";
import { USAGE_SAMPLES, useUsageStore } from "./usageStore";

/** The n-th sample of a service, its memory telling which it is. */
const sample = (serviceId: string, n: number): ServiceUsage => ({
  serviceId,
  cpuPercent: 1.5,
  memoryBytes: n,
  processes: 1,
  timestamp: new Date(Date.UTC(2024, 4, 3, 12, 0, 0) + n * 2000).toISOString(),
});
const running = (serviceId: string, pid: number, extra: Partial<ServiceState> = {}): ServiceState => ({
  serviceId,
  status: "running",
  pid,
  startedAt: "2024-05-03T12:00:00.000000+00:00",
  ...extra,
});
/** Which samples a service holds, by number. */
const held = (serviceId: string) => useUsageStore.getState().samples[serviceId]?.map((s) => s.memoryBytes);
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetStore(useProjectStore);
  resetStore(useUsageStore);
});

/** A host whose events the page listens to, as the main view sets it up. */
async function listening(handlers: Parameters<typeof installFakeHost>[1] = {}): Promise<FakeHost> {
  const fake = installFakeHost("desktop", handlers);
  subscribeServiceStatus();
  await flush();
  return fake;
}

describe("the usage feed", () => {
  it("appends each service's samples in order and keeps the last 60", async () => {
    const fake = await listening();
    fake.emit("service-status", running("web", 7));
    for (let n = 1; n <= USAGE_SAMPLES + 5; n++) fake.emit("service-usage", sample("web", n));
    fake.emit("service-usage", sample("api", 1));
    expect(held("web")).toEqual(Array.from({ length: USAGE_SAMPLES }, (_, i) => i + 6));
    expect(held("api")).toEqual([1]);
  });

  it.each<[string, ServiceState, number[] | undefined]>([
    ["a stop ends the run", { serviceId: "web", status: "stopped" }, undefined],
    ["a crash ends it", { serviceId: "web", status: "crashed", exitCode: 1 }, undefined],
    [
      "a crash that waits for its restart ends it too",
      { serviceId: "web", status: "crashed", signal: "SIGKILL", restartAt: "2024-05-03T12:01:00Z", restarts: 0 },
      undefined,
    ],
    ["the restart's new process begins another run", running("web", 8, { restarts: 1 }), undefined],
    ["a new start time begins another run", running("web", 7, { startedAt: "2024-05-03T12:05:00.000000+00:00" }), undefined],
    ["the same run without its restart count keeps them", running("web", 7), [1, 2]],
    ["the same run listening on other ports keeps them", running("web", 7, { restarts: 2, ports: [3000, 3001] }), [1, 2]],
    ["a starting state keeps them", { serviceId: "web", status: "starting" }, [1, 2]],
  ])("%s", async (_, state, after) => {
    const fake = await listening();
    fake.emit("service-status", running("web", 7, { restarts: 2 }));
    fake.emit("service-usage", sample("web", 1));
    fake.emit("service-usage", sample("web", 2));
    fake.emit("service-status", state);
    expect(held("web")).toEqual(after);
    // The page's run states took the same event.
    expect(useProjectStore.getState().states.web).toEqual(state);
  });

  it("ends with the other subscriptions", async () => {
    const fake = installFakeHost("desktop");
    const end = subscribeServiceStatus();
    await flush();
    expect(fake.listenerCount("service-usage")).toBe(1);
    end();
    expect(fake.listenerCount("service-usage")).toBe(0);
  });
});

describe("seeding the history", () => {
  const waiting: ServiceState = { serviceId: "db", status: "crashed", exitCode: 1, restartAt: "2024-05-03T12:01:00Z", restarts: 0 };

  it("asks for the history of each running service when the page loads, and only theirs", async () => {
    const fake = installFakeHost("desktop", {
      list_projects: () => [],
      list_service_states: () => [running("web", 7), waiting, running("api", 9)],
      get_service_usage: ({ serviceId }) => (serviceId === "web" ? [sample("web", 1), sample("web", 2)] : []),
    });
    // Left from before: a service that no longer runs.
    useUsageStore.getState().addSample(sample("old", 1));
    await useProjectStore.getState().load();
    expect(fake.calls.filter((c) => c.name === "get_service_usage").map((c) => c.args)).toEqual([
      { serviceId: "web" },
      { serviceId: "api" },
    ]);
    expect(held("web")).toEqual([1, 2]);
    expect(held("api")).toEqual([]);
    expect(held("old")).toBeUndefined();
    // A later event of the same run adds to the seeded history rather than starting over.
    const end = subscribeServiceStatus();
    await flush();
    fake.emit("service-status", running("web", 7));
    fake.emit("service-usage", sample("web", 3));
    expect(held("web")).toEqual([1, 2, 3]);
    end();
  });

  it("keeps samples that arrive while the history is asked for, after it and without doubles", async () => {
    const history = deferred<ServiceUsage[]>();
    const fake = await listening({ list_service_states: () => [running("web", 7)], get_service_usage: () => history.promise });
    fake.emit("service-status", running("web", 7));
    fake.emit("service-usage", sample("web", 1));
    fake.emit("host-reconnected", {});
    await flush();
    // One sample the history holds as well, one that came after it was read.
    fake.emit("service-usage", sample("web", 5));
    fake.emit("service-usage", sample("web", 6));
    history.resolve([sample("web", 3), sample("web", 4), sample("web", 5)]);
    await flush();
    expect(held("web")).toEqual([3, 4, 5, 6]);
  });

  it("drops a history whose run ended while it was asked for", async () => {
    const history = deferred<ServiceUsage[]>();
    const fake = await listening({ list_service_states: () => [running("web", 7)], get_service_usage: () => history.promise });
    fake.emit("host-reconnected", {});
    await flush();
    fake.emit("service-status", { serviceId: "web", status: "crashed", exitCode: 1 });
    history.resolve([sample("web", 1)]);
    await flush();
    expect(held("web")).toBeUndefined();
  });
});
