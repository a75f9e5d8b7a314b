import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import type { LogPayload } from "../state/types";
import { registerLogWriter } from "./logFanout";

const log = (serviceId: string, line: string): LogPayload => ({
  serviceId,
  line,
  stream: "stdout",
  timestamp: "2026-01-01T00:00:00.000000+00:00",
});

// The fan-out is page-wide: every test leaves no registration behind.
const registrations: (() => void)[] = [];
const register = (serviceId: string, into: string[]) => {
  const end = registerLogWriter(serviceId, { line: (l) => into.push(l.line) });
  registrations.push(end);
  return end;
};
afterEach(() => registrations.splice(0).forEach((end) => end()));

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the page-wide service-log fan-out", () => {
  it("subscribes once, on the first view, and hands each line only to its service's views", async () => {
    const fake = installFakeHost("web");
    expect(fake.listenerCount("service-log")).toBe(0);

    const web: string[] = [];
    const api: string[] = [];
    const apiAgain: string[] = [];
    register("web", web);
    register("api", api);
    register("api", apiAgain);
    await settle();
    expect(fake.listenerCount("service-log")).toBe(1);

    fake.emit("service-log", log("web", "w1"));
    fake.emit("service-log", log("api", "a1"));
    fake.emit("service-log", log("db", "nobody's"));
    fake.emit("service-log", log("WEB", "other case"));
    fake.emit("service-log", log("web", "w2"));

    expect(web).toEqual(["w1", "w2"]);
    expect(api).toEqual(["a1"]);
    expect(apiAgain).toEqual(["a1"]);
  });

  it("hands skip counts and run ends to the views of their service, in their place among the lines", async () => {
    const fake = installFakeHost("web");
    const seen: string[] = [];
    const other: string[] = [];
    registrations.push(
      registerLogWriter("web", {
        line: (l) => seen.push(l.line),
        skipped: (n) => seen.push(`skipped ${n}`),
        ended: (state) => seen.push(`ended ${state.status} ${state.exitCode ?? state.signal ?? ""}`),
      }),
      registerLogWriter("api", { line: (l) => other.push(l.line) }),
    );
    await settle();
    fake.emit("service-log", log("web", "w1"));
    fake.emit("service-log-skipped", { serviceId: "web", count: 7 });
    fake.emit("service-log-skipped", { serviceId: "api", count: 3 }); // a view without a skip writer
    fake.emit("service-log", log("web", "w9"));
    // A run's start is no end; its final state is.
    fake.emit("service-status", { serviceId: "web", status: "running", pid: 4, startedAt: "t" });
    fake.emit("service-status", { serviceId: "web", status: "crashed", exitCode: 1 });
    fake.emit("service-status", { serviceId: "api", status: "stopped" }); // a view without an end writer
    fake.emit("service-status", { serviceId: "web", status: "crashed", signal: "SIGSEGV" });
    expect(seen).toEqual(["w1", "skipped 7", "w9", "ended crashed 1", "ended crashed SIGSEGV"]);
    expect(other).toEqual([]);
    registrations.splice(0).forEach((end) => end());
    expect(fake.listenerCount("service-log-skipped")).toBe(0);
    expect(fake.listenerCount("service-status")).toBe(0);
  });

  it("stops a closed view's lines at once and ends the subscription with the last view", async () => {
    const fake = installFakeHost("web");
    const web: string[] = [];
    const api: string[] = [];
    const endWeb = register("web", web);
    const endApi = register("api", api);
    await settle();

    endWeb();
    fake.emit("service-log", log("web", "after close"));
    fake.emit("service-log", log("api", "still open"));
    expect(web).toEqual([]);
    expect(api).toEqual(["still open"]);
    expect(fake.listenerCount("service-log")).toBe(1);

    endWeb(); // a second close changes nothing
    endApi();
    expect(fake.listenerCount("service-log")).toBe(0);

    // A view opened later subscribes anew.
    const later: string[] = [];
    register("web", later);
    await settle();
    fake.emit("service-log", log("web", "again"));
    expect(later).toEqual(["again"]);
    expect(fake.listenerCount("service-log")).toBe(1);
  });

  it("ends a subscription the host confirms only after the last view has closed", async () => {
    const fake = installFakeHost("web");
    const end = register("web", []);
    end(); // before the host's confirmation arrives
    await settle();
    expect(fake.listenerCount("service-log")).toBe(0);
  });
});
