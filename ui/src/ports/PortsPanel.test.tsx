import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useDialogStore } from "../host/dialogStore";
import { HostDialogs } from "../host/HostDialogs";
import { useMainViewStore } from "../state/mainViewStore";
import { useNotificationStore } from "../state/notificationStore";
import { useProjectStore } from "../state/projectStore";
import type { PortInfo, Project } from "../state/types";
import { deferred, installFakeHost, type FakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { PortsPanel } from "./PortsPanel";
import { killConfirmation, RELIST_AFTER_KILL_MS, stopServiceConfirmation, usePortsStore } from "./portsStore";

const node3000: PortInfo = { port: 3000, pid: 41, command: "node", address: "*" };
const node3001: PortInfo = { port: 3001, pid: 41, command: "node", address: "127.0.0.1" };
const pg5432: PortInfo = { port: 5432, pid: 77, command: "postgres", address: "[::1]" };
// A stored project whose one service listens on 5173.
const shop: Project = {
  id: "p1",
  name: "Harbour Shop",
  services: [{ id: "web", name: "storefront", command: "npm run dev", cwd: "/p", enabled: true }],
  createdAt: "2024-01-01T00:00:00Z",
};
const storefront: PortInfo = { port: 5173, pid: 52, command: "node", address: "127.0.0.1", serviceId: "web", projectId: "p1" };

beforeEach(() => {
  resetStore(usePortsStore);
  resetStore(useProjectStore);
  resetStore(useMainViewStore);
  useNotificationStore.setState({ toasts: [] });
});
afterEach(() => resetStore(useDialogStore));

const messages = () => useNotificationStore.getState().toasts.map((t) => [t.kind, t.message]);
const row = (port: number) => screen.getByRole("row", { name: new RegExp(`^:${port} `) });
const killButtons = (port: number) => [
  within(row(port)).getByRole("button", { name: "Kill" }),
  within(row(port)).getByRole("button", { name: "Force-kill (SIGKILL)" }),
];

function openPanel() {
  render(
    <>
      <PortsPanel />
      <HostDialogs />
    </>,
  );
  act(() => useMainViewStore.getState().setPortsOpen(true));
}

describe("kill confirmation", () => {
  it.each([
    [
      false,
      {
        title: "Kill process",
        message: "node (PID 41) is holding port :3000. Stop gracefully (SIGTERM)?",
        okLabel: "Kill",
        cancelLabel: "Cancel",
      },
    ],
    [
      true,
      {
        title: "Force-kill process",
        message: "node (PID 41) is holding port :3000. Force-kill (SIGKILL)?",
        okLabel: "Force-kill",
        cancelLabel: "Cancel",
      },
    ],
  ])("force %s asks with its own title, message and labels", async (force, expected) => {
    expect(killConfirmation(node3000, force)).toEqual(expected);

    // And that is what the desktop host's native dialog receives from the row's button.
    const host = installFakeHost("desktop", {
      list_listening_ports: () => [node3000],
      host_confirm: () => false,
    });
    openPanel();
    await screen.findByRole("row", { name: /^:3000 / });
    await userEvent.click(killButtons(3000)[force ? 1 : 0]!);
    await waitFor(() => expect(host.calls.map((c) => c.name)).toContain("host_confirm"));
    expect(host.calls.find((c) => c.name === "host_confirm")?.args).toEqual(expected);
    // Cancelled: no kill is sent.
    expect(host.calls.map((c) => c.name)).not.toContain("kill_port_process");
  });
});

describe("busy process", () => {
  it("disables every row of the process being killed; a kill on another process takes over", async () => {
    const kills = new Map<number, ReturnType<typeof deferred<null>>>();
    const host = installFakeHost("desktop", {
      list_listening_ports: () => [node3000, node3001, pg5432],
      host_confirm: () => true,
      kill_port_process: (args) => {
        const answer = deferred<null>();
        kills.set(args.pid as number, answer);
        return answer.promise;
      },
    });
    openPanel();
    await screen.findByRole("row", { name: /^:5432 / });

    await userEvent.click(killButtons(3000)[0]!);
    await waitFor(() => expect(kills.has(41)).toBe(true));
    for (const button of [...killButtons(3000), ...killButtons(3001)]) expect(button).toBeDisabled();
    for (const button of killButtons(5432)) expect(button).toBeEnabled();

    await userEvent.click(killButtons(5432)[1]!);
    await waitFor(() => expect(kills.has(77)).toBe(true));
    for (const button of killButtons(5432)) expect(button).toBeDisabled();
    for (const button of [...killButtons(3000), ...killButtons(3001)]) expect(button).toBeEnabled();

    // The first answer clears the one busy pid, even though the second kill is still out.
    await act(async () => kills.get(41)!.resolve(null));
    for (const port of [3000, 3001, 5432]) for (const button of killButtons(port)) expect(button).toBeEnabled();
    await waitFor(() => expect(host.calls.filter((c) => c.name === "list_listening_ports")).toHaveLength(2));
  });
});

describe("kill answers", () => {
  it("reports the freed port and lists again a moment later", async () => {
    let killed = false;
    const host = installFakeHost("desktop", {
      list_listening_ports: () => (killed ? [pg5432] : [node3000, pg5432]),
      host_confirm: () => true,
      kill_port_process: () => {
        killed = true;
        return null;
      },
    });
    openPanel();
    await userEvent.click((await screen.findAllByRole("button", { name: "Kill" }))[0]!);

    await waitFor(() => expect(messages()).toEqual([["success", "Freed :3000 (node)"]]));
    expect(host.calls.find((c) => c.name === "kill_port_process")?.args).toEqual({ pid: 41, force: false });
    await waitFor(() => expect(screen.queryByRole("row", { name: /^:3000 / })).toBeNull(), {
      timeout: RELIST_AFTER_KILL_MS + 5000,
    });
    expect(host.calls.filter((c) => c.name === "list_listening_ports")).toHaveLength(2);
  });

  it("shows the core's text alone on a failed kill and keeps the row without listing again", async () => {
    const host = installFakeHost("desktop", {
      list_listening_ports: () => [node3000],
      host_confirm: () => true,
      kill_port_process: () => {
        throw new Error("kill: (41) - No such process");
      },
    });
    openPanel();
    await userEvent.click(await screen.findByRole("button", { name: "Force-kill (SIGKILL)" }));

    await waitFor(() => expect(messages()).toEqual([["error", "kill: (41) - No such process"]]));
    expect(host.calls.find((c) => c.name === "kill_port_process")?.args).toEqual({ pid: 41, force: true });
    for (const button of killButtons(3000)) expect(button).toBeEnabled();
    await new Promise((r) => setTimeout(r, RELIST_AFTER_KILL_MS + 100));
    expect(host.calls.filter((c) => c.name === "list_listening_ports")).toHaveLength(1);
  });
});

describe("in-page confirmation over the panel", () => {
  it("Escape cancels the question and leaves the panel open; a second Escape closes the panel", async () => {
    const host = installFakeHost("web", { list_listening_ports: () => [node3000] });
    openPanel();
    await userEvent.click(await screen.findByRole("button", { name: "Kill" }));
    await screen.findByRole("alertdialog", { name: "Kill process" });

    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(screen.getByRole("dialog", { name: "Open ports" })).toBeInTheDocument();
    expect(host.calls.map((c) => c.name)).not.toContain("kill_port_process");

    await userEvent.keyboard("{Escape}");
    expect(useMainViewStore.getState().portsOpen).toBe(false);
  });
});

describe("who holds a port", () => {
  const gone: PortInfo = { port: 8000, pid: 53, command: "python3", address: "*", serviceId: "deleted", projectId: "p1" };
  const corvel: PortInfo = { port: 7421, pid: 9, command: "corvel", address: "127.0.0.1", own: true };

  it("names the service and project under the process of a service's row, nothing for others", async () => {
    useProjectStore.setState({ projects: [shop] });
    installFakeHost("desktop", { list_listening_ports: () => [node3000, storefront, gone] });
    openPanel();
    expect(within(await screen.findByRole("row", { name: /^:5173 / })).getByRole("cell", { name: "node storefront · Harbour Shop" })).toBeInTheDocument();
    for (const port of [3000, 8000]) expect(row(port)).not.toHaveTextContent("·");
  });

  it.each([
    ["desktop", "Corvel (this window)"],
    ["web", "Corvel (this server)"],
  ] as const)("in the %s host marks Corvel's own row and keeps it from being killed", async (kind, mark) => {
    installFakeHost(kind, { list_listening_ports: () => [node3000, corvel] });
    openPanel();
    await screen.findByRole("row", { name: /^:7421 / });
    expect(within(row(7421)).getByRole("cell", { name: `corvel ${mark}` })).toBeInTheDocument();
    for (const button of killButtons(7421)) {
      expect(button).toBeDisabled();
      expect(button).toHaveAttribute("title", "Ending Corvel here would close this dashboard");
    }
    for (const button of killButtons(3000)) expect(button).toBeEnabled();
  });
});

describe("the filter", () => {
  const listed = [node3000, node3001, storefront, pg5432];
  const foot = () => screen.getByText(/ listening$/);
  const shownPorts = () =>
    screen
      .getAllByRole("row")
      .slice(1)
      .map((r) => Number(/^:(\d+)/.exec(r.textContent ?? "")![1]));

  it.each([
    ["a port", "300", [3000, 3001]],
    ["a port written with its colon", ":5432", [5432]],
    ["a process, in any case", "POSTGRES", [5432]],
    ["a pid", "41", [3000, 3001]],
    ["an owner", "harbour", [5173]],
    ["text no row has", "redis", []],
  ])("narrows the rows by %s and counts them in the foot line", async (_, typed, ports) => {
    useProjectStore.setState({ projects: [shop] });
    installFakeHost("desktop", { list_listening_ports: () => listed });
    openPanel();
    await screen.findByRole("row", { name: /^:5432 / });
    expect(foot()).toHaveTextContent(/^4 listening$/);

    await userEvent.type(screen.getByRole("searchbox", { name: "Filter ports" }), typed);
    expect(foot()).toHaveTextContent(new RegExp(`^${ports.length} of 4 listening$`));
    if (ports.length === 0) {
      expect(screen.queryByRole("table")).toBeNull();
      expect(screen.getByText("No listener matches the filter.")).toBeInTheDocument();
    } else {
      expect(shownPorts()).toEqual(ports);
    }

    await userEvent.clear(screen.getByRole("searchbox", { name: "Filter ports" }));
    expect(foot()).toHaveTextContent(/^4 listening$/);
    expect(shownPorts()).toEqual([3000, 3001, 5173, 5432]);
  });
});

describe("a port of a Corvel service", () => {
  const gone: PortInfo = { port: 8000, pid: 53, command: "python3", address: "*", serviceId: "deleted", projectId: "p1" };
  const corvel: PortInfo = { port: 7421, pid: 9, command: "corvel", address: "127.0.0.1", own: true };
  const buttonNames = (port: number) => within(row(port)).getAllByRole("button").map((b) => b.textContent || b.getAttribute("aria-label"));
  const stopButton = () => within(row(5173)).getByRole("button", { name: "Stop service" });
  const question = {
    title: "Stop service",
    message: ":5173 belongs to storefront in Harbour Shop. Stop the service?",
    okLabel: "Stop service",
    cancelLabel: "Cancel",
  };
  const running = () =>
    useProjectStore.setState({ projects: [shop], states: { web: { serviceId: "web", status: "running", pid: 52 } } });
  const sent = (host: FakeHost) => host.calls.map((c) => c.name).filter((name) => name !== "list_listening_ports");

  it.each([
    ["a running service's port", storefront, ["Stop service", "Force-kill (SIGKILL)"]],
    ["a process of no service", node3000, ["Kill", "Force-kill (SIGKILL)"]],
    ["a service no project holds any more", gone, ["Kill", "Force-kill (SIGKILL)"]],
    ["Corvel itself", corvel, ["Kill", "Force-kill (SIGKILL)"]],
  ])("offers for %s: %j", async (_, listed, names) => {
    running();
    installFakeHost("desktop", { list_listening_ports: () => [listed] });
    openPanel();
    await screen.findByRole("row", { name: new RegExp(`^:${listed.port} `) });
    expect(buttonNames(listed.port)).toEqual(names);
  });

  it("asks whether to stop the service, naming port, service and project", async () => {
    expect(stopServiceConfirmation(storefront, { service: shop.services[0]!, project: shop })).toEqual(question);

    running();
    const host = installFakeHost("desktop", { list_listening_ports: () => [storefront], host_confirm: () => false });
    openPanel();
    await screen.findByRole("row", { name: /^:5173 / });
    await userEvent.click(stopButton());
    await waitFor(() => expect(host.calls.map((c) => c.name)).toContain("host_confirm"));
    expect(host.calls.find((c) => c.name === "host_confirm")?.args).toEqual(question);
    // Declined: nothing is stopped or killed, nor listed again.
    await new Promise((r) => setTimeout(r, RELIST_AFTER_KILL_MS + 100));
    expect(sent(host)).toEqual(["host_confirm"]);
    expect(host.calls.filter((c) => c.name === "list_listening_ports")).toHaveLength(1);
    expect(stopButton()).toBeEnabled();
  });

  it("Cancel in the page's own question does nothing", async () => {
    running();
    const host = installFakeHost("web", { list_listening_ports: () => [storefront] });
    openPanel();
    await userEvent.click(await screen.findByRole("button", { name: "Stop service" }));
    const asked = await screen.findByRole("alertdialog", { name: "Stop service" });
    expect(asked).toHaveTextContent(question.message);
    expect(within(asked).getByRole("button", { name: "Stop service" })).toBeInTheDocument();

    await userEvent.click(within(asked).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(sent(host)).toEqual([]);
    expect(useProjectStore.getState().states.web?.status).toBe("running");
  });

  it("on yes stops the service as its own Stop does, and lists again once its run has ended", async () => {
    running();
    let stopped = false;
    const host = installFakeHost("desktop", {
      list_listening_ports: () => (stopped ? [node3000] : [node3000, storefront]),
      host_confirm: () => true,
      stop_service: () => null,
    });
    openPanel();
    await screen.findByRole("row", { name: /^:5173 / });
    await userEvent.click(stopButton());

    await waitFor(() => expect(sent(host)).toEqual(["host_confirm", "stop_service"]));
    expect(host.calls.find((c) => c.name === "stop_service")?.args).toEqual({ serviceId: "web" });

    // The core's states follow; the port is still held until the run has ended.
    act(() => useProjectStore.getState().applyServiceState({ serviceId: "web", status: "stopping", pid: 52 }));
    expect(stopButton()).toBeDisabled();
    await new Promise((r) => setTimeout(r, RELIST_AFTER_KILL_MS + 100));
    expect(host.calls.filter((c) => c.name === "list_listening_ports")).toHaveLength(1);

    stopped = true;
    act(() => useProjectStore.getState().applyServiceState({ serviceId: "web", status: "stopped" }));
    await waitFor(() => expect(screen.queryByRole("row", { name: /^:5173 / })).toBeNull());
    expect(host.calls.filter((c) => c.name === "list_listening_ports")).toHaveLength(2);
    expect(messages()).toEqual([]);
  });

  it("a refused stop is reported under the service's name and lists nothing again", async () => {
    running();
    const host = installFakeHost("desktop", {
      list_listening_ports: () => [storefront],
      host_confirm: () => true,
      stop_service: () => {
        throw new Error("service web is not running");
      },
    });
    openPanel();
    await userEvent.click(await screen.findByRole("button", { name: "Stop service" }));
    await waitFor(() => expect(messages()).toEqual([["error", "Failed to stop storefront: service web is not running"]]));
    expect(stopButton()).toBeEnabled();
    await new Promise((r) => setTimeout(r, RELIST_AFTER_KILL_MS + 100));
    expect(host.calls.filter((c) => c.name === "list_listening_ports")).toHaveLength(1);
  });

  it("the skull still force-kills that one process, without stopping the service", async () => {
    running();
    const host = installFakeHost("desktop", {
      list_listening_ports: () => [storefront],
      host_confirm: () => true,
      kill_port_process: () => null,
    });
    openPanel();
    await userEvent.click(await screen.findByRole("button", { name: "Force-kill (SIGKILL)" }));
    await waitFor(() => expect(messages()).toEqual([["success", "Freed :5173 (node)"]]));
    expect(host.calls.find((c) => c.name === "host_confirm")?.args).toEqual(killConfirmation(storefront, true));
    expect(host.calls.find((c) => c.name === "kill_port_process")?.args).toEqual({ pid: 52, force: true });
    expect(sent(host)).not.toContain("stop_service");
  });
});
