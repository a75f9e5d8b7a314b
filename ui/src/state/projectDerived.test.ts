import { describe, expect, it } from "vitest";
import type { ServiceState, ServiceStatus } from "./types";
import {
  aggregateStatus,
  enabledCount,
  formatUptime,
  groupByFolder,
  renamedTo,
  runningCount,
  selectedLogService,
  startOrder,
  toggleLogSelection,
} from "./projectDerived";
import { svc } from "../testing/records";


/** Services a, b, c… with the given statuses ("-" for no state); enabled unless marked "off". */
function fixture(spec: [ServiceStatus | "-", "on" | "off"][]) {
  const services = spec.map(([, enabled], i) => svc(`s${i}`, { enabled: enabled === "on" }));
  const states: Record<string, ServiceState> = {};
  spec.forEach(([status], i) => {
    if (status !== "-") states[`s${i}`] = { serviceId: `s${i}`, status };
  });
  return { services, states };
}

describe("aggregate status and counts", () => {
  const cases: {
    name: string;
    spec: [ServiceStatus | "-", "on" | "off"][];
    status: ServiceStatus;
    running: number;
    enabled: number;
  }[] = [
    { name: "no services", spec: [], status: "idle", running: 0, enabled: 0 },
    { name: "all disabled and idle", spec: [["-", "off"], ["idle", "off"]], status: "idle", running: 0, enabled: 0 },
    { name: "crashed beats running", spec: [["crashed", "on"], ["running", "on"]], status: "crashed", running: 1, enabled: 2 },
    { name: "starting beats running", spec: [["running", "on"], ["starting", "on"]], status: "starting", running: 1, enabled: 2 },
    { name: "running among idle", spec: [["-", "on"], ["running", "on"]], status: "running", running: 1, enabled: 2 },
    { name: "stopping beats running and is not counted running", spec: [["running", "on"], ["stopping", "on"]], status: "stopping", running: 1, enabled: 2 },
    { name: "a Stop all under way: stopping among stopped", spec: [["stopped", "on"], ["stopping", "on"]], status: "stopping", running: 0, enabled: 2 },
    { name: "all stopped", spec: [["stopped", "on"], ["stopped", "on"]], status: "stopped", running: 0, enabled: 2 },
    { name: "blocked beats starting and running", spec: [["running", "on"], ["starting", "on"], ["blocked", "on"]], status: "blocked", running: 1, enabled: 3 },
    { name: "crashed beats blocked", spec: [["blocked", "on"], ["crashed", "on"]], status: "crashed", running: 0, enabled: 2 },
    { name: "a project coming up: waiting beside running, not counted running", spec: [["running", "on"], ["waiting", "on"]], status: "waiting", running: 1, enabled: 2 },
    { name: "stopped and idle", spec: [["stopped", "on"], ["-", "on"]], status: "idle", running: 0, enabled: 2 },
    {
      name: "a disabled service is counted running but not enabled, and not in the status",
      spec: [["running", "off"], ["crashed", "off"], ["stopped", "on"]],
      status: "stopped",
      running: 1,
      enabled: 1,
    },
  ];
  it.each(cases)("$name", ({ spec, status, running, enabled }) => {
    const { services, states } = fixture(spec);
    expect(aggregateStatus(services, states)).toBe(status);
    expect(runningCount(services, states)).toBe(running);
    expect(enabledCount(services)).toBe(enabled);
  });
});

describe("startOrder", () => {
  // Each service as "id>dependency,dependency".
  const services = (spec: string) =>
    spec.split(" ").map((entry) => {
      const [id, deps] = entry.split(">");
      return svc(id!, deps ? { dependsOn: deps.split(",") } : {});
    });

  it.each([
    ["no dependencies: as listed", "c b a", "c b a"],
    ["a chain listed backwards", "web>api api>db db", "db api web"],
    ["a dependency shared by two comes once, before the first", "web>db worker>db db", "db web worker"],
    ["dependencies in the order named", "api>db,cache cache db", "db cache api"],
    ["an id outside the project is passed over", "api>gone db", "api db"],
    ["a circle is cut where it closes, each service once", "a>b b>c c>a d", "c b a d"],
  ])("%s", (_, spec, expected) => {
    expect(startOrder(services(spec)).map((s) => s.id).join(" ")).toBe(expected);
  });
});

describe("groupByFolder", () => {
  it("keeps first-occurrence order of the keys and the order within a group; no label is (root)", () => {
    const services = [
      svc("a", { folderLabel: "shop/web" }),
      svc("b"),
      svc("c", { folderLabel: "shop/api" }),
      svc("d", { folderLabel: "(root)" }),
      svc("e", { folderLabel: "shop/web" }),
    ];
    expect(groupByFolder(services).map((g) => [g.key, g.services.map((s) => s.id)])).toEqual([
      ["shop/web", ["a", "e"]],
      ["(root)", ["b", "d"]],
      ["shop/api", ["c"]],
    ]);
    expect(groupByFolder([])).toEqual([]);
  });
});

describe("formatUptime", () => {
  const now = Date.parse("2024-05-03T12:00:00.000Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  const S = 1000;
  const M = 60 * S;
  const H = 60 * M;
  it.each([
    ["0 seconds", ago(0), "0s"],
    ["59.9 seconds", ago(59 * S + 900), "59s"],
    ["61 seconds", ago(61 * S), "1m 1s"],
    ["90 seconds", ago(90 * S), "1m 30s"],
    ["59m 59s", ago(59 * M + 59 * S), "59m 59s"],
    ["3h 5m 9s", ago(3 * H + 5 * M + 9 * S), "3h 5m"],
    ["23h 59m", ago(23 * H + 59 * M + 59 * S), "23h 59m"],
    ["50 hours", ago(50 * H), "2d 2h"],
    ["the core's form with nine fraction digits", "2024-05-03T11:58:29.123456789+00:00", "1m 30s"],
    ["the core's form without a fraction", "2024-05-03T11:58:30+00:00", "1m 30s"],
    ["a start in the future", ago(-5 * S), "0s"],
    ["an unparsable stamp", "yesterday", "0s"],
    ["an empty stamp", "", "0s"],
  ])("%s", (_name, startedAt, text) => {
    expect(formatUptime(startedAt, now)).toBe(text);
  });
});

describe("rename and log selection", () => {
  it.each([
    ["a new name, trimmed", "  Harbour  ", "Shop", "Harbour"],
    ["the same name", "Shop", "Shop", null],
    ["the same name with blanks around it", " Shop ", "Shop", null],
    ["blanks only", "   ", "Shop", null],
    ["empty", "", "Shop", null],
  ])("renaming to %s", (_name, typed, current, sent) => {
    expect(renamedTo(typed, current)).toBe(sent);
  });

  it("toggles the panel on the same service and switches it to another", () => {
    let selected = toggleLogSelection(null, "a");
    expect(selected).toBe("a");
    expect(toggleLogSelection(selected, "b")).toBe("b");
    selected = toggleLogSelection(selected, "a");
    expect(selected).toBeNull();
  });

  it("shows no panel once the selected service has left the project", () => {
    const services = [svc("a"), svc("b")];
    expect(selectedLogService("b", services)).toBe(services[1]);
    expect(selectedLogService("b", [services[0]!])).toBeNull();
    expect(selectedLogService(null, services)).toBeNull();
  });
});
