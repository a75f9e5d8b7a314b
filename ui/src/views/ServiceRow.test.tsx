import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Service, ServiceState, ServiceUsage } from "../state/types";
import { useUsageStore } from "../state/usageStore";
import { resetStore } from "../testing/stores";
import { ServiceRow } from "./ServiceRow";

const web: Service = { id: "web", name: "web", command: "npm run dev", cwd: "/p", port: 5173, enabled: true };
const NOW = Date.parse("2024-05-03T12:00:00.000Z");

function renderRow(state: ServiceState | undefined) {
  const onToggle = vi.fn();
  const props = { service: web, onToggle, onViewLogs: vi.fn(), onDelete: vi.fn(), onEdit: vi.fn() };
  const view = render(
    <ul>
      <ServiceRow {...props} state={state} />
    </ul>,
  );
  const rerender = (next: ServiceState | undefined) =>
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

beforeEach(() => resetStore(useUsageStore));
afterEach(() => vi.useRealTimers());

describe("a crashed service waiting for its restart", () => {
  const waiting = (restarts: number, inMs: number): ServiceState => ({
    serviceId: "web",
    status: "crashed",
    exitCode: 1,
    restartAt: new Date(Date.now() + inMs).toISOString(),
    restarts,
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
    renderRow({ serviceId: "web", status: "crashed", signal: "SIGSEGV", restarts: 5 });
    expect(row()).toHaveTextContent("Crashed");
    expect(row()).not.toHaveTextContent("Restarting");
    expect(row()).toHaveAttribute("title", "Ended by SIGSEGV · gave up after 5 restarts");
    expect(within(row()).getByRole("button", { name: "Start service" })).toBeInTheDocument();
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
