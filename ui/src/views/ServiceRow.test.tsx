import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNotificationStore } from "../state/notificationStore";
import { useProjectStore } from "../state/projectStore";
import { useStartRefusals } from "../state/startRefusals";
import type { Project, RunState, Service, ServiceState, ServiceUsage } from "../state/types";
import { useUsageStore } from "../state/usageStore";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { inTimeZone } from "../testing/timeZone";
import { ServiceRow } from "./ServiceRow";

const web: Service = { id: "web", name: "web", command: "npm run dev", cwd: "/p", port: 5173, enabled: true };
const NOW = Date.parse("2024-05-03T12:00:00.000Z");

function renderRow(state: RunState | undefined, service: Service = web, facts: { names?: Record<string, string>; dependedOn?: boolean } = {}) {
  const onToggle = vi.fn();
  const props = { service, ...facts, onToggle, onViewLogs: vi.fn(), onDelete: vi.fn(), onEdit: vi.fn() };
  const view = render(
    <ul>
      <ServiceRow {...props} state={state} />
    </ul>,
  );
  const rerender = (next: RunState | undefined) =>
    view.rerender(
      <ul>
        <ServiceRow {...props} state={next} />
      </ul>,
    );
  return { onToggle, rerender };
}

const row = () => screen.getByRole("listitem", { name: "web" });
const usage = () => within(row()).queryByRole("img", { name: /^CPU / });
const sample = (n: number, over: Partial<ServiceUsage> = {}): ServiceUsage => ({
  serviceId: "web",
  cpuPercent: 12.5,
  memoryBytes: 148_000_000,
  processes: 3,
  timestamp: new Date(NOW - (10 - n) * 2000).toISOString(),
  ...over,
});

beforeEach(() => {
  resetStore(useUsageStore);
  resetStore(useProjectStore);
  resetStore(useStartRefusals);
  useNotificationStore.setState({ toasts: [] });
});
afterEach(() => vi.useRealTimers());

describe("a crashed service waiting for its restart", () => {
  const waiting = (restarts: number, inMs: number): ServiceState => ({
    serviceId: "web",
    status: "crashed",
    exitCode: 1,
    restartAt: new Date(Date.now() + inMs).toISOString(),
    restarts,
    restartLimit: 5,
  });

  it("counts down to the restart each second and then shows the restarted run", async () => {
    vi.useFakeTimers({ now: NOW });
    const { rerender } = renderRow(waiting(0, 2500));
    expect(row()).toHaveTextContent("Restarting in 3s (1 of 5)");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(row()).toHaveTextContent("Restarting in 2s (1 of 5)");
    await act(async () => vi.advanceTimersByTime(2000));
    // The restart is late: the countdown holds at zero instead of going negative.
    expect(row()).toHaveTextContent("Restarting in 0s (1 of 5)");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(row()).toHaveTextContent("Restarting in 0s (1 of 5)");

    rerender({ serviceId: "web", status: "running", pid: 8, startedAt: new Date().toISOString(), restarts: 1 });
    expect(row()).not.toHaveTextContent("Restarting");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(row()).toHaveTextContent("1s");

    // The next crash waits for the second attempt; a new wait starts its own count.
    rerender(waiting(1, 4000));
    expect(row()).toHaveTextContent("Restarting in 4s (2 of 5)");
  });

  it("offers Stop, which cancels the restart, keeps the crash tooltip and shows no usage", async () => {
    useUsageStore.setState({ samples: { web: [sample(1)] } });
    const { onToggle } = renderRow(waiting(3, 5000));
    const stop = within(row()).getByRole("button", { name: "Stop service" });
    fireEvent.click(stop);
    expect(onToggle).toHaveBeenCalledExactlyOnceWith(web, false);
    expect(row()).toHaveAttribute("title", "Exited with code 1");
    expect(within(row()).getByRole("img", { name: "Crashed" })).toBeInTheDocument();
    expect(usage()).toBeNull();
    // The port is not offered as an address while nothing listens.
    expect(within(row()).getByRole("button", { name: "Port 5173" })).toBeDisabled();
  });

  it("after giving up says Crashed, offers Start and tells why in the tooltip", () => {
    renderRow({ serviceId: "web", status: "crashed", signal: "SIGSEGV", restarts: 5, restartLimit: 5, gaveUp: true });
    expect(row()).toHaveTextContent("Crashed");
    expect(row()).not.toHaveTextContent("Restarting");
    expect(row()).toHaveAttribute("title", "Ended by SIGSEGV · gave up after 5 restarts");
    expect(within(row()).getByRole("button", { name: "Start service" })).toBeInTheDocument();
  });
});

describe("a service that is stopping", () => {
  const started = "2024-05-03T11:59:00Z";
  const stopping: ServiceState = { serviceId: "web", status: "stopping", pid: 7, startedAt: started };

  it("says Stopping… with a spinner in place of the uptime, and takes no click until the core says it ended", async () => {
    vi.useFakeTimers({ now: NOW });
    useUsageStore.setState({ samples: { web: [sample(1)] } });
    const { onToggle, rerender } = renderRow({ ...stopping, status: "running", ports: [5173] });
    expect(row()).toHaveTextContent("1m 0s");

    rerender(stopping);
    expect(within(row()).getByRole("img", { name: "Stopping…" })).toBeInTheDocument();
    expect(row()).toHaveTextContent("Stopping…");
    await act(async () => vi.advanceTimersByTime(2000));
    expect(row()).not.toHaveTextContent(/\d+s/);
    expect(usage()).toBeNull();
    expect(within(row()).getByRole("button", { name: "Port 5173" })).toBeDisabled();
    const toggle = within(row()).getByRole("button", { name: "Stop service" });
    expect(toggle).toBeDisabled();
    expect(toggle).toHaveAttribute("title", "Stopping…");
    for (let i = 0; i < 3; i++) fireEvent.click(toggle);
    expect(onToggle).not.toHaveBeenCalled();

    rerender({ serviceId: "web", status: "stopped" });
    expect(row()).toHaveTextContent("Stopped");
    fireEvent.click(within(row()).getByRole("button", { name: "Start service" }));
    expect(onToggle).toHaveBeenCalledExactlyOnceWith(web, true);
  });
});

describe("a start the core refused", () => {
  it("says Crashed and why in the row's tooltip, and offers Start again", () => {
    renderRow({ serviceId: "web", status: "crashed", notStarted: "service web is already running" });
    expect(row()).toHaveTextContent("Crashed");
    expect(row()).toHaveAttribute("title", "Not started: service web is already running");
    expect(within(row()).getByRole("button", { name: "Start service" })).toBeEnabled();
  });
});

describe("the usage of a running service", () => {
  const running: ServiceState = { serviceId: "web", status: "running", pid: 7, startedAt: "2024-05-03T11:59:00Z" };

  it("shows the latest sample beside the uptime and follows new ones", () => {
    useUsageStore.setState({ samples: { web: [sample(1, { cpuPercent: 90 }), sample(2)] } });
    renderRow(running);
    expect(usage()).toHaveAccessibleName("CPU 12.5% · 148 MB · 3 processes");
    expect(usage()).toHaveAttribute("title", "CPU 12.5% · 148 MB · 3 processes");
    expect(usage()).toHaveTextContent("12.5% · 148 MB");

    act(() => useUsageStore.getState().addSample(sample(3, { cpuPercent: 101.2, memoryBytes: 1_234_000_000, processes: 1 })));
    expect(usage()).toHaveAccessibleName("CPU 101.2% · 1.2 GB · 1 process");
    expect(usage()).toHaveTextContent("101.2% · 1.2 GB");
  });

  it.each<[string, ServiceState | undefined]>([
    ["a service that is starting", { serviceId: "web", status: "starting" }],
    ["a stopped service", { serviceId: "web", status: "stopped" }],
    ["a service never run here", undefined],
  ])("shows nothing for %s, whatever samples are left", (_, state) => {
    useUsageStore.setState({ samples: { web: [sample(1)] } });
    renderRow(state);
    expect(usage()).toBeNull();
    expect(row()).not.toHaveTextContent("%");
  });

  it("shows nothing before the first sample", () => {
    renderRow(running);
    expect(usage()).toBeNull();
  });
});

describe("the ports of a running service", () => {
  const runningOn = (ports?: number[]): ServiceState => ({
    serviceId: "web",
    status: "running",
    pid: 7,
    startedAt: "2024-05-03T11:59:00Z",
    ...(ports ? { ports } : {}),
  });
  const named = (role: "img" | "button", pattern: RegExp) =>
    within(row())
      .queryAllByRole(role)
      .map((element) => element.getAttribute("aria-label") ?? element.textContent)
      .filter((name) => pattern.test(name ?? ""));

  it.each<[string, number | undefined, number[] | undefined, string[], number[], string[]]>([
    ["listening on its port", 5173, [5173], ["Listening on :5173"], [5173], []],
    ["not listening yet", 5173, undefined, ["Not listening yet"], [5173], []],
    ["listening on another port only", 5173, [3000], ["Not listening yet"], [5173, 3000], ["Use :3000"]],
    ["listening on its port and a helper's", 5173, [5173, 24678], ["Listening on :5173"], [5173, 24678], []],
    ["listening on two other ports: no offer", 5173, [3000, 3001], ["Not listening yet"], [5173, 3000, 3001], []],
    ["listening without a configured port", undefined, [8000], [], [8000], ["Use :8000"]],
  ])("%s", (_, port, ports, marks, chips, offers) => {
    renderRow(runningOn(ports), { ...web, port });
    expect(named("img", /listening/i)).toEqual(marks);
    for (const mark of marks) expect(within(row()).getByRole("img", { name: mark })).toHaveAttribute("title", mark);
    expect(named("button", /^Open localhost:/)).toEqual(chips.map((p) => `Open localhost:${p}`));
    // The configured port's chip keeps its tooltip beside the mark.
    if (port !== undefined) {
      expect(within(row()).getByRole("button", { name: `Open localhost:${port}` })).toHaveAttribute(
        "title",
        `Open http://localhost:${port}`,
      );
    }
    expect(named("button", /^Use :/)).toEqual(offers);
  });

  it("shows no mark, extra chip or offer before the service runs", () => {
    renderRow({ serviceId: "web", status: "starting" });
    expect(within(row()).queryAllByRole("img", { name: /listening/i })).toEqual([]);
    expect(within(row()).getByRole("button", { name: "Port 5173" })).toBeDisabled();
    expect(within(row()).queryByRole("button", { name: /^(Open localhost|Use) / })).toBeNull();
  });

  it("opens the address of a port the service listens on besides its own", async () => {
    const host = installFakeHost("desktop", { host_open_url: () => null });
    renderRow(runningOn([5173, 24678]));
    await userEvent.click(within(row()).getByRole("button", { name: "Open localhost:24678" }));
    expect(host.calls).toEqual([{ name: "host_open_url", args: { url: "http://localhost:24678" } }]);
  });

  it("stores the port it really listens on, after which the offer goes and the mark turns", async () => {
    const api: Service = { id: "api", name: "api", command: "npm start", cwd: "/p", port: 4000, enabled: true };
    const shop: Project = { id: "p1", name: "Shop", services: [api, web], createdAt: "2024-01-01T00:00:00Z" };
    useProjectStore.setState({ projects: [shop] });
    const host = installFakeHost("desktop", { update_project: () => null });
    // The row as the card shows it: its service as stored now.
    function StoredRow() {
      const service = useProjectStore((s) => s.projects[0]!.services[1]!);
      return <ServiceRow service={service} state={runningOn([3000])} onToggle={vi.fn()} onViewLogs={vi.fn()} onDelete={vi.fn()} onEdit={vi.fn()} />;
    }
    render(
      <ul>
        <StoredRow />
      </ul>,
    );
    await userEvent.click(within(row()).getByRole("button", { name: "Use :3000" }));
    expect(host.calls).toEqual([
      { name: "update_project", args: { project: { ...shop, services: [api, { ...web, port: 3000 }] } } },
    ]);
    expect(await within(row()).findByRole("img", { name: "Listening on :3000" })).toBeInTheDocument();
    expect(within(row()).queryByRole("button", { name: /^Use :/ })).toBeNull();
    expect(useNotificationStore.getState().toasts.map((t) => t.message)).toEqual(['Updated "web"']);
  });
});

describe("after a start refused over a busy port", () => {
  const refused = { port: 5173, message: "Port 5173 is already in use by node (pid 41)" };
  const offers = () => within(row()).queryAllByRole("button", { name: /^(Free port and start|Start anyway)$/ });

  it("offers both ways until the next start, and Start anyway starts over the busy port", async () => {
    const answer = deferred<number>();
    const host = installFakeHost("desktop", { start_service: () => answer.promise });
    useStartRefusals.getState().refuse("web", refused);
    renderRow({ serviceId: "web", status: "crashed" });
    expect(offers().map((b) => b.textContent)).toEqual(["Free port and start", "Start anyway"]);

    await userEvent.click(within(row()).getByRole("button", { name: "Start anyway" }));
    expect(host.calls).toEqual([{ name: "start_service", args: { serviceId: "web", ignoreBusyPort: true } }]);
    expect(offers()).toEqual([]);
    await act(async () => answer.resolve(8));
  });

  it("offers nothing for a start that failed otherwise, or for another service's refusal", () => {
    useStartRefusals.getState().refuse("api", refused);
    renderRow({ serviceId: "web", status: "crashed" });
    expect(offers()).toEqual([]);
  });

  it("Free port and start works one way at a time: both offers wait while the holder is asked about", async () => {
    const asked = deferred<boolean>();
    installFakeHost("desktop", {
      list_listening_ports: () => [{ port: 5173, pid: 41, command: "node", address: "127.0.0.1" }],
      host_confirm: () => asked.promise,
    });
    useStartRefusals.getState().refuse("web", refused);
    renderRow({ serviceId: "web", status: "crashed" });
    await userEvent.click(within(row()).getByRole("button", { name: "Free port and start" }));
    await waitFor(() => {
      for (const offer of offers()) expect(offer).toBeDisabled();
    });
    // Declined: nothing started, both ways offered again.
    await act(async () => asked.resolve(false));
    for (const offer of offers()) expect(offer).toBeEnabled();
    expect(offers()).toHaveLength(2);
  });
});

describe("dependencies and readiness", () => {
  // A zone ahead of UTC by a non-whole hour: a time told in UTC shows.
  inTimeZone("Asia/Kolkata");

  const names = { "s-db": "db", "s-cache": "cache", web: "web" };
  const running = (over: Partial<ServiceState> = {}): ServiceState => ({
    serviceId: "web",
    status: "running",
    pid: 7,
    startedAt: "2024-05-03T08:30:00.000000000+00:00",
    ports: [5173],
    ...over,
  });
  // Every text these rows may show: each case names the ones it shows, with their tooltips.
  const WORDS = [
    "Ready",
    "Not ready yet",
    "Stopped listening",
    "Check failing",
    "Waiting for db, cache",
    "Blocked: db crashed",
    "Blocked: Port 5173 is already in use",
    "after db, cache",
    "after db",
  ];

  it.each<{ name: string; service?: Partial<Service>; state: ServiceState; dependedOn?: boolean; shows: Record<string, string | null> }>([
    {
      name: "waiting for two dependencies",
      service: { dependsOn: ["s-db", "s-cache"] },
      state: { serviceId: "web", status: "waiting", waitingFor: ["s-db", "s-cache"] },
      shows: { "Waiting for db, cache": "Waiting for db, cache", "after db, cache": null },
    },
    {
      name: "blocked by a crashed dependency",
      service: { dependsOn: ["s-db"] },
      state: { serviceId: "web", status: "blocked", blockedBy: "s-db", reason: "db crashed" },
      shows: { "Blocked: db crashed": "Blocked: db crashed", "after db": null },
    },
    {
      name: "blocked by its own refused start",
      service: { dependsOn: ["s-db"] },
      state: { serviceId: "web", status: "blocked", reason: "Port 5173 is already in use" },
      shows: { "Blocked: Port 5173 is already in use": "Blocked: Port 5173 is already in use", "after db": null },
    },
    {
      name: "ready, the time from its start",
      service: { dependsOn: ["s-db"] },
      state: running({ readyAt: "2024-05-03T08:30:12.349999999+00:00" }),
      shows: { Ready: "Ready in 12.3 s", "after db": null },
    },
    {
      name: "not ready, listening on its own port by default, as a dependency of another",
      state: running({ ports: [] }),
      dependedOn: true,
      shows: { "Not ready yet": "Waiting for port 5173" },
    },
    {
      name: "not ready, listening on another port",
      service: { readyWhen: { kind: "listening", port: 5432 } },
      state: running(),
      shows: { "Not ready yet": "Waiting for port 5432" },
    },
    {
      name: "not ready, a log line",
      service: { readyWhen: { kind: "log-line", pattern: "ready in \\d+ ms" } },
      state: running(),
      shows: { "Not ready yet": "Waiting for a line matching ready in \\d+ ms" },
    },
    {
      name: "not ready, an HTTP check",
      service: { readyWhen: { kind: "http", path: "/health" } },
      state: running(),
      shows: { "Not ready yet": "Waiting for /health to answer" },
    },
    {
      name: "not ready, to finish",
      service: { readyWhen: { kind: "completed" } },
      state: running({ ports: [] }),
      shows: { "Not ready yet": "Waiting for it to finish successfully" },
    },
    {
      name: "in a project without dependencies: nothing of readiness",
      state: running({ readyAt: "2024-05-03T08:30:01Z" }),
      shows: {},
    },
    {
      name: "a port that closed after it listened, in a project without dependencies",
      state: running({ ports: [], unreadySince: "2024-05-03T08:33:07.5Z" }),
      shows: { "Stopped listening": "Since 14:03:07" },
    },
    {
      name: "a port that closed, on a service others wait for: the amber mark only",
      state: running({ ports: [], unreadySince: "2024-05-03T08:33:07Z" }),
      dependedOn: true,
      shows: { "Stopped listening": "Since 14:03:07" },
    },
    {
      name: "an HTTP check that keeps failing",
      service: { readyWhen: { kind: "http", path: "/health" } },
      state: running({ unreadySince: "2024-05-03T18:29:59Z" }),
      shows: { "Check failing": "Since 23:59:59" },
    },
    {
      name: "a stopped service that depends on others: only what it starts after",
      service: { dependsOn: ["s-db"] },
      state: { serviceId: "web", status: "stopped", unreadySince: "2024-05-03T08:33:07Z" },
      shows: { "after db": null },
    },
  ])("$name", ({ service, state, dependedOn, shows }) => {
    renderRow(state, { ...web, ...service }, { names, dependedOn });
    const shown = WORDS.filter((word) => within(row()).queryByText(word) !== null);
    expect(shown).toEqual(WORDS.filter((word) => word in shows));
    for (const [word, tooltip] of Object.entries(shows)) {
      if (tooltip !== null) expect(within(row()).getByText(word)).toHaveAttribute("title", tooltip);
    }
  });

  it("drops the grey mark once the port closed after it listened, keeps the green one while a check fails", () => {
    const { rerender } = renderRow(running({ ports: [], unreadySince: "2024-05-03T08:33:07Z" }));
    expect(within(row()).queryByRole("img", { name: /listening/i })).toBeNull();
    rerender(running({ unreadySince: "2024-05-03T08:33:07Z" }));
    expect(within(row()).getByRole("img", { name: "Listening on :5173" })).toBeInTheDocument();
  });

  it("a waiting service offers Stop; a blocked one Start, and Start anyway, which starts it alone", async () => {
    const answer = deferred<number>();
    const host = installFakeHost("desktop", { start_service: () => answer.promise });
    const { onToggle, rerender } = renderRow({ serviceId: "web", status: "waiting", waitingFor: ["s-db"] }, web, { names });
    expect(within(row()).getByRole("img", { name: "Waiting…" })).toBeInTheDocument();
    fireEvent.click(within(row()).getByRole("button", { name: "Stop service" }));
    expect(onToggle).toHaveBeenCalledExactlyOnceWith(web, false);
    expect(within(row()).queryByRole("button", { name: "Start anyway" })).toBeNull();

    rerender({ serviceId: "web", status: "blocked", blockedBy: "s-db", reason: "db was stopped" });
    expect(within(row()).getByRole("img", { name: "Blocked" })).toBeInTheDocument();
    expect(within(row()).getByRole("button", { name: "Start service" })).toBeEnabled();
    await userEvent.click(within(row()).getByRole("button", { name: "Start anyway" }));
    expect(host.calls).toEqual([{ name: "start_service", args: { serviceId: "web", withoutDependencies: true } }]);
    expect(useProjectStore.getState().states.web).toEqual({ serviceId: "web", status: "starting" });
    await act(async () => answer.resolve(8));
  });

  it("offers no Start anyway for a disabled service", () => {
    renderRow({ serviceId: "web", status: "blocked", reason: "db crashed" }, { ...web, enabled: false }, { names });
    expect(within(row()).queryByRole("button", { name: "Start anyway" })).toBeNull();
  });
});
