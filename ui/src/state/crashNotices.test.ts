import { describe, expect, it } from "vitest";
import { svc } from "../testing/records";
import { CRASH_NOTICE_INTERVAL_MS, crashNotice, crashNoticeGate } from "./crashNotices";
import type { Project, ServiceState } from "./types";

const shop: Project = {
  id: "p-shop",
  name: "shop",
  services: [svc("s-api", { name: "api" }), svc("s-quiet", { name: "worker", notify: false }), svc("s-loud", { name: "cron", notify: true })],
  createdAt: "2026-01-01T00:00:00+00:00",
};
const NOW = Date.parse("2026-03-01T10:00:00.000Z");
const at = (ms: number) => new Date(NOW + ms).toISOString();
const crashed = (over: Partial<ServiceState> = {}): ServiceState => ({ serviceId: "s-api", status: "crashed", ...over });

describe("the notice for a state", () => {
  it.each<[string, ServiceState, { title: string; body: string } | null]>([
    ["an exit code", crashed({ exitCode: 1 }), { title: "api crashed", body: "Exited with code 1 · shop" }],
    ["a signal", crashed({ signal: "SIGSEGV" }), { title: "api crashed", body: "Ended by SIGSEGV · shop" }],
    ["neither", crashed(), { title: "api crashed", body: "Crashed · shop" }],
    ["a restart due in 1.2 s", crashed({ exitCode: 1, restartAt: at(1200) }), { title: "api crashed", body: "Exited with code 1 · shop · restarting in 2s" }],
    ["a restart due in exactly 2 s", crashed({ exitCode: 1, restartAt: at(2000) }), { title: "api crashed", body: "Exited with code 1 · shop · restarting in 2s" }],
    ["a restart already due", crashed({ signal: "SIGKILL", restartAt: at(-300) }), { title: "api crashed", body: "Ended by SIGKILL · shop · restarting in 1s" }],
    [
      "the give-up",
      crashed({ exitCode: 2, gaveUp: true, restarts: 5, restartLimit: 5 }),
      { title: "api crashed", body: "Exited with code 2 · shop · gave up after 5 restarts" },
    ],
    ["a stored notify: true", crashed({ serviceId: "s-loud", exitCode: 1 }), { title: "cron crashed", body: "Exited with code 1 · shop" }],
    ["a stop", { serviceId: "s-api", status: "stopped", exitCode: 1 }, null],
    ["a run", { serviceId: "s-api", status: "running", pid: 4 }, null],
    ["a block", { serviceId: "s-api", status: "blocked", reason: "db crashed" }, null],
    ["a service with notify: false", crashed({ serviceId: "s-quiet", exitCode: 1 }), null],
    ["a service no project holds", crashed({ serviceId: "s-gone", exitCode: 1 }), null],
  ])("%s", (_, state, expected) => {
    expect(crashNotice(state, [shop], NOW)).toEqual(expected && { ...expected, serviceId: state.serviceId });
  });
});

describe("the rate limit", () => {
  const title = (notice: ReturnType<typeof crashNotice>) => notice?.title ?? null;

  it("tells a service's crashes at most once in 10 s, counted from the last one told", () => {
    const gate = crashNoticeGate();
    const told = [0, 4000, CRASH_NOTICE_INTERVAL_MS - 1, CRASH_NOTICE_INTERVAL_MS, CRASH_NOTICE_INTERVAL_MS + 5000, 2 * CRASH_NOTICE_INTERVAL_MS]
      .map((t) => [t, title(gate(crashed({ exitCode: 1 }), [shop], NOW + t))]);
    expect(told).toEqual([
      [0, "api crashed"],
      [4000, null],
      [9999, null],
      [10000, "api crashed"],
      [15000, null],
      [20000, "api crashed"],
    ]);
  });

  it("keeps a window for each service, and lets the give-up of a crash loop through inside it", () => {
    const gate = crashNoticeGate();
    const other: Project = { ...shop, id: "p-blog", name: "blog", services: [svc("s-web", { name: "web" })] };
    const projects = [shop, other];
    expect(title(gate(crashed({ exitCode: 1, restartAt: at(1000) }), projects, NOW))).toBe("api crashed");
    expect(title(gate(crashed({ exitCode: 1, restartAt: at(3000) }), projects, NOW + 2000))).toBeNull();
    expect(title(gate(crashed({ serviceId: "s-web", signal: "SIGTERM" }), projects, NOW + 2000))).toBe("web crashed");
    expect(gate(crashed({ exitCode: 1, gaveUp: true, restarts: 5 }), projects, NOW + 4000)?.body).toBe(
      "Exited with code 1 · shop · gave up after 5 restarts",
    );
    // States that tell nothing leave the window alone.
    expect(gate({ serviceId: "s-api", status: "stopped" }, projects, NOW + 5000)).toBeNull();
    expect(title(gate(crashed(), projects, NOW + 13_000))).toBeNull();
    expect(title(gate(crashed(), projects, NOW + 14_000))).toBe("api crashed");
  });
});
