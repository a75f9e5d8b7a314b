import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useNotificationStore } from "../state/notificationStore";
import type { LogPayload, Service } from "../state/types";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { LogPanel } from "./LogPanel";

// What jsdom lacks and the terminal widget asks for; it measures nothing here.
beforeAll(() => {
  window.matchMedia ??= ((query: string) => ({
    matches: false,
    media: query,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
    onchange: null,
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;
  window.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
  window.scrollTo = () => {};
  HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];
});

beforeEach(() => useNotificationStore.setState({ toasts: [] }));

const service: Service = { id: "svc-api", name: "api", command: "npm run dev -- --port 4000", cwd: "/srv/api", enabled: true };
const log = (line: string, stream: LogPayload["stream"] = "stdout", serviceId = service.id): LogPayload => ({
  serviceId,
  line,
  stream,
  timestamp: "2026-01-01T00:00:00.000000+00:00",
});
const messages = () => useNotificationStore.getState().toasts.map((t) => [t.kind, t.message]);

describe("LogPanel", () => {
  it("shows the history, then the service's own live lines, and stops following once closed", async () => {
    const fake = installFakeHost("web", { get_recent_logs: () => [log("history one"), log("history two", "stderr")] });
    const { unmount } = render(<LogPanel service={service} onClose={() => {}} />);

    expect(screen.getByRole("region", { name: "Logs · api" })).toHaveTextContent("npm run dev -- --port 4000");
    expect(fake.calls).toContainEqual({ name: "get_recent_logs", args: { serviceId: "svc-api" } });
    expect(await screen.findByText("history two")).toBeInTheDocument();

    act(() => {
      fake.emit("service-log", log("live line"));
      fake.emit("service-log", log("someone else's", "stdout", "svc-web"));
    });
    expect(await screen.findByText("live line")).toBeInTheDocument();
    expect(screen.queryByText("someone else's")).toBeNull();
    expect(fake.listenerCount("service-log")).toBe(1);

    unmount();
    expect(fake.listenerCount("service-log")).toBe(0);
  });

  it("shows live lines that came before the history after it, and a line both hold once", async () => {
    const history = deferred<LogPayload[]>();
    const fake = installFakeHost("web", { get_recent_logs: () => history.promise });
    render(<LogPanel service={service} onClose={() => {}} />);
    const [older, both, newer] = [log("older"), { ...log("in both"), timestamp: "2026-01-01T00:00:01.000000+00:00" }, log("newer")];
    newer.timestamp = "2026-01-01T00:00:02.000000+00:00";
    act(() => {
      fake.emit("service-log", both);
      fake.emit("service-log", newer);
    });
    await act(async () => history.resolve([older, both]));

    const region = screen.getByRole("region", { name: "Logs · api" });
    await screen.findByText("newer");
    expect(screen.getAllByText("in both")).toHaveLength(1);
    const text = region.textContent!;
    expect(text.indexOf("older")).toBeLessThan(text.indexOf("in both"));
    expect(text.indexOf("in both")).toBeLessThan(text.indexOf("newer"));
  });

  it("writes a dim line where a run it was showing ended, also one that ended before the history came", async () => {
    const history = deferred<LogPayload[]>();
    const fake = installFakeHost("web", { get_recent_logs: () => history.promise });
    render(<LogPanel service={service} onClose={() => {}} />);
    act(() => {
      fake.emit("service-log", log("boom"));
      fake.emit("service-status", { serviceId: service.id, status: "crashed", signal: "SIGSEGV" });
    });
    await act(async () => history.resolve([log("boom")]));
    act(() => {
      fake.emit("service-status", { serviceId: service.id, status: "running", pid: 7, startedAt: "t" });
      fake.emit("service-log", log("second run"));
      fake.emit("service-status", { serviceId: service.id, status: "crashed", exitCode: 1 });
      fake.emit("service-status", { serviceId: "svc-web", status: "stopped" });
      fake.emit("service-log", log("third run"));
      fake.emit("service-status", { serviceId: service.id, status: "stopped" });
    });
    await screen.findByText("— stopped —");
    const text = screen.getByRole("region", { name: "Logs · api" }).textContent!;
    const order = ["boom", "— ended by SIGSEGV —", "second run", "— exited with code 1 —", "third run", "— stopped —"];
    const at = order.map((part) => text.indexOf(part));
    expect(at.every((position) => position >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(screen.getAllByText("boom")).toHaveLength(1);
    expect(screen.getAllByText(/^— /)).toHaveLength(3);
  });

  it("clears the terminal but copies the core's whole history afterwards", async () => {
    const user = userEvent.setup();
    const fake = installFakeHost("desktop", {
      get_recent_logs: () => [log("first"), log("second", "stderr")],
      host_write_clipboard: () => null,
    });
    render(<LogPanel service={service} onClose={() => {}} />);
    expect(await screen.findByText("second")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Clear logs" }));
    await waitFor(() => expect(screen.queryByText("second")).toBeNull());

    await user.click(screen.getByRole("button", { name: "Copy logs" }));
    await waitFor(() => expect(messages()).toEqual([["success", "Copied 2 log lines"]]));
    expect(fake.calls.filter((c) => c.name === "host_write_clipboard")).toEqual([
      { name: "host_write_clipboard", args: { text: "first\nsecond" } },
    ]);
  });

  it.each([
    ["no lines yet", { get_recent_logs: () => [] }, ["info", "No logs to copy yet"]],
    ["exactly one line", { get_recent_logs: () => [log("only")], host_write_clipboard: () => null }, ["success", "Copied 1 log line"]],
    [
      "the history request failing",
      { get_recent_logs: () => Promise.reject(new Error("connection closed")) },
      ["error", "Failed to copy: connection closed"],
    ],
    [
      "the clipboard failing",
      {
        get_recent_logs: () => [log("a"), log("b")],
        host_write_clipboard: () => Promise.reject(new Error("host service host_write_clipboard is not available here")),
      },
      ["error", "Failed to copy: host service host_write_clipboard is not available here"],
    ],
  ])("copy with %s says so", async (_case, handlers, expected) => {
    const user = userEvent.setup();
    installFakeHost("desktop", handlers);
    render(<LogPanel service={service} onClose={() => {}} />);
    await user.click(screen.getByRole("button", { name: "Copy logs" }));
    await waitFor(() => expect(messages()).toEqual([expected]));
  });

  it("closes through its owner", async () => {
    const user = userEvent.setup();
    installFakeHost("web", { get_recent_logs: () => [] });
    const onClose = vi.fn();
    render(<LogPanel service={service} onClose={onClose} />);
    await user.click(screen.getByRole("button", { name: "Close logs" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
