import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { confirmInPage, useDialogStore } from "../host/dialogStore";
import { CRASH_NOTIFICATIONS_KEY, useCrashNotificationChoice } from "../host/webNotifications";
import { useMainViewStore } from "../state/mainViewStore";
import { useNotificationStore } from "../state/notificationStore";
import { OUTSIDE_HOST_MESSAGE, useProjectStore } from "../state/projectStore";
import type { DetectionResult, Project } from "../state/types";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { installFakeNotification } from "../testing/notifications";
import { resetStore } from "../testing/stores";
import { MainView } from "./MainView";

const project = (id: string, name: string, services = 0): Project => ({
  id,
  name,
  services: Array.from({ length: services }, (_, i) => ({
    id: `${id}-${i}`,
    name: `s${i}`,
    command: "npm start",
    cwd: "/",
    enabled: true,
  })),
  createdAt: "2024-01-01T00:00:00Z",
});
const detection = (folderLabel: string): DetectionResult => ({ folderLabel, services: [], warnings: [] });

beforeEach(() => {
  resetStore(useProjectStore);
  useNotificationStore.setState({ toasts: [] });
  resetStore(useMainViewStore);
  resetStore(useDialogStore);
});

const emptyStateTexts = [
  "Your local environments, all in one place.",
  "Drop a project folder. Corvel detects the services inside, groups them by repo, and lets you start everything with one click — no config files, no terminal hopping.",
  "Drop a folder here",
  "Drop a folder",
  "Anywhere on the window, or click browse.",
  "We auto-detect",
  "package.json, Cargo.toml, manage.py, docker-compose…",
  "Run everything",
  "Start/stop services with one click. Logs streamed live.",
  "Auto-detected stacks",
  "More on the way",
];

describe("MainView", () => {
  it("shows only the loading line while loading, then the projects once, subscribed once", async () => {
    const projects = deferred<Project[]>();
    const listeningWhenListed: number[] = [];
    const fake = installFakeHost("web", {
      list_projects: () => projects.promise,
      list_service_states: () => {
        // A service started after this answer is told by an event, so the page listens already.
        listeningWhenListed.push(fake.listenerCount("service-status"));
        return [];
      },
    });
    render(<MainView />);
    expect(await screen.findByText("Loading projects…")).toBeInTheDocument();
    expect(screen.queryByText("Drop a folder here")).toBeNull();

    projects.resolve([project("p1", "Shop", 2), project("p2", "Blog", 1)]);
    const list = await screen.findByRole("list", { name: "Projects" });
    expect(within(list).getByText("Shop")).toBeInTheDocument();
    expect(within(list).getByText("Blog")).toBeInTheDocument();
    expect(screen.queryByText("Loading projects…")).toBeNull();
    // The list ends with the full drop zone.
    expect(screen.getByText("Drop a folder here")).toBeInTheDocument();
    expect(fake.calls.filter((c) => c.name === "list_projects")).toHaveLength(1);
    expect(fake.listenerCount("service-status")).toBe(1);
    expect(listeningWhenListed).toEqual([1]);
  });

  it("shows the empty state with every text and the eight stacks", async () => {
    installFakeHost("desktop", { list_projects: () => [], list_service_states: () => [] });
    render(<MainView />);
    for (const text of emptyStateTexts) expect(await screen.findByText(text)).toBeInTheDocument();
    const stacks = screen.getByRole("list", { name: "Auto-detected stacks" });
    expect(within(stacks).getAllByRole("listitem").map((tile) => tile.textContent)).toEqual([
      "Next.jsnpm run dev",
      "Vitenpm run dev",
      "Strapinpm run develop",
      "Dockerdocker compose up",
      "Djangopython manage.py runserver",
      "Pythonpython main.py",
      "Rustcargo run",
      "Nodenpm run dev / npm start",
    ]);
    expect(screen.queryByRole("list", { name: "Projects" })).toBeNull();
  });

  it("outside the host shows the hint and the empty state, never the loading line", async () => {
    render(<MainView />);
    expect(screen.getByText("Drop a folder here")).toBeInTheDocument();
    expect(screen.queryByText("Loading projects…")).toBeNull();
    expect(await screen.findByRole("status")).toHaveTextContent(OUTSIDE_HOST_MESSAGE);
  });

  it("ends its subscriptions when it goes away", async () => {
    const fake = installFakeHost("desktop", { list_projects: () => [], list_service_states: () => [], host_set_close_guard: () => null });
    const { unmount } = render(<MainView />);
    await screen.findByText("Drop a folder here");
    await waitFor(() => expect(fake.listenerCount("host-close-requested")).toBe(1));
    expect(fake.listenerCount("service-status")).toBe(1);
    expect(fake.listenerCount("host-drop")).toBe(1);
    unmount();
    expect(fake.listenerCount("service-status")).toBe(0);
    expect(fake.listenerCount("host-close-requested")).toBe(0);
    expect(fake.listenerCount("host-drop")).toBe(0);
  });

  it("analyses only the first of several dropped folders and says it is analyzing", async () => {
    const answer = deferred<DetectionResult>();
    const fake = installFakeHost("desktop", {
      list_projects: () => [],
      list_service_states: () => [],
      host_set_close_guard: () => null,
      detect_services: () => answer.promise,
    });
    render(<MainView />);
    await screen.findByText("Drop a folder here");
    await waitFor(() => expect(fake.listenerCount("host-drop")).toBe(1));
    act(() => fake.emit("host-drag-enter", { paths: ["/a"] }));
    expect(useMainViewStore.getState().dragOver).toBe(true);
    act(() => fake.emit("host-drop", { paths: ["/srv/one", "/srv/two", "/srv/three"] }));
    expect(useMainViewStore.getState().dragOver).toBe(false);
    expect(await screen.findByText("Analyzing…")).toBeInTheDocument();
    expect(fake.calls.filter((c) => c.name === "detect_services").map((c) => c.args)).toEqual([{ path: "/srv/one" }]);
    await act(async () => answer.resolve(detection("one")));
    expect(screen.queryByText("Analyzing…")).toBeNull();
    expect(useMainViewStore.getState().heldDetection).toEqual(detection("one"));
  });

  it("asks before the window closes while a service runs, and closes at once when none does", async () => {
    const fake = installFakeHost("desktop", {
      list_projects: () => [project("p1", "Shop", 1)],
      list_service_states: () => [{ serviceId: "p1-0", status: "running", pid: 7, startedAt: "2024-01-01T00:00:00+00:00" }],
      host_set_close_guard: () => null,
      host_confirm: () => false,
      host_window_close: () => null,
      stop_service: () => null,
    });
    render(<MainView />);
    await screen.findByText("Shop");
    await waitFor(() => expect(fake.listenerCount("host-close-requested")).toBe(1));

    act(() => fake.emit("host-close-requested", {}));
    await waitFor(() => expect(fake.calls.some((c) => c.name === "host_confirm")).toBe(true));
    expect(fake.calls.find((c) => c.name === "host_confirm")?.args).toEqual({
      title: "Quit Corvel?",
      message: "1 service currently running will be stopped before Corvel quits.",
      okLabel: "Stop & Quit",
      cancelLabel: "Cancel",
    });
    expect(fake.calls.some((c) => c.name === "host_window_close" || c.name === "stop_service")).toBe(false);

    act(() => useProjectStore.getState().applyServiceState({ serviceId: "p1-0", status: "stopped" }));
    act(() => fake.emit("host-close-requested", {}));
    await waitFor(() => expect(fake.calls.some((c) => c.name === "host_window_close")).toBe(true));
    expect(fake.calls.filter((c) => c.name === "host_confirm")).toHaveLength(1);
  });

  it("opens the ports panel from the header, and again after closing it", async () => {
    installFakeHost("web", { list_projects: () => [], list_service_states: () => [], list_listening_ports: () => [] });
    render(<MainView />);
    const ports = await screen.findByRole("button", { name: "Ports" });
    expect(ports).toHaveAttribute("title", "See open ports");
    await userEvent.click(ports);
    // The first opening waits for the panel's chunk.
    const panel = await screen.findByRole("dialog", { name: "Open ports" });
    await userEvent.click(within(panel).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await userEvent.click(ports);
    expect(await screen.findByRole("dialog", { name: "Open ports" })).toBeInTheDocument();
  });
});

describe("a page the host refuses", () => {
  const refusal = "This page is no longer connected to Corvel. Open the address Corvel printed when it started.";
  // What the first listing got before the refusal was told: the list, or the closed connection.
  const cases: [string, () => Project[] | Promise<never>, string][] = [
    ["after its projects were listed", () => [project("p1", "Shop", 1)], "Shop"],
    ["from its first listing on", () => Promise.reject(new Error("The connection to Corvel was closed")), "Drop a folder here"],
  ];

  it.each(cases)("shows only the notice %s, then the dashboard read again once the host takes it", async (_, first, firstShown) => {
    let listed = 0;
    const fake = installFakeHost("web", {
      list_projects: () => (++listed === 1 ? first() : [project("p2", "Blog", 1)]),
      list_service_states: () => [],
    });
    render(<MainView />);
    await screen.findByText(firstShown);
    await waitFor(() => expect(fake.listenerCount("host-refused")).toBe(1));

    act(() => fake.emit("host-refused", {}));
    expect(screen.getByRole("alert")).toHaveTextContent(refusal);
    expect(screen.getByText(refusal)).toBeInTheDocument();
    for (const gone of ["Shop", "Your local environments, all in one place.", "Drop a folder here", "Ports", "Add folder"])
      expect(screen.queryByText(gone)).toBeNull();
    expect(screen.queryByRole("list", { name: "Projects" })).toBeNull();

    act(() => fake.emit("host-reconnected", {}));
    const list = await screen.findByRole("list", { name: "Projects" });
    expect(within(list).getByText("Blog")).toBeInTheDocument();
    expect(screen.queryByText(refusal)).toBeNull();
    expect(screen.getByRole("button", { name: "Add folder" })).toBeInTheDocument();
  });
});

describe("the overlays the first view does not draw", () => {
  const shop = project("p1", "Shop", 1);
  const cases: [string, () => unknown, "dialog" | "alertdialog", string][] = [
    ["the detection dialog", () => useMainViewStore.getState().holdDetection(detection("one")), "dialog", "Folder analyzed"],
    [
      "the edit dialog",
      () => useMainViewStore.getState().setEditTarget({ project: shop, service: shop.services[0]! }),
      "dialog",
      "Edit service",
    ],
    ["the ports panel", () => useMainViewStore.getState().setPortsOpen(true), "dialog", "Open ports"],
    [
      "an in-page confirmation",
      () => void confirmInPage({ title: "Delete Shop?", message: "Gone for good.", okLabel: "Delete", cancelLabel: "Keep" }),
      "alertdialog",
      "Delete Shop?",
    ],
  ];

  it.each(cases)("shows %s at its first opening", async (_, open, role, name) => {
    installFakeHost("web", { list_projects: () => [shop], list_service_states: () => [], list_listening_ports: () => [] });
    render(<MainView />);
    await screen.findByText("Shop");
    expect(screen.queryByRole(role)).toBeNull();
    act(() => void open());
    expect(await screen.findByRole(role, { name })).toBeInTheDocument();
  });
});

describe("the crash notifications button", () => {
  const BLOCKED = "Notifications are blocked for this page in the browser's settings";
  const bell = () => screen.getByRole("button", { name: "Notify me about crashes" });
  const toastTexts = () => useNotificationStore.getState().toasts.map((t) => t.message);
  const showPage = async (kind: "web" | "desktop" = "web") => {
    installFakeHost(kind, { list_projects: () => [], list_service_states: () => [], host_set_close_guard: () => null });
    render(<MainView />);
    await screen.findByText("Drop a folder here");
  };

  afterEach(() => {
    resetStore(useCrashNotificationChoice);
    vi.unstubAllGlobals();
    localStorage.clear();
  });

  it("is offered in a browser tab only, off at first", async () => {
    await showPage("desktop");
    expect(screen.queryByRole("button", { name: "Notify me about crashes" })).toBeNull();
    cleanup();
    await showPage("web");
    expect(bell()).toHaveAttribute("aria-pressed", "false");
  });

  // The browser's permission, what it answers when asked (null: not asked), and the outcome.
  it.each<[string, NotificationPermission | "no API", NotificationPermission | null, boolean, string[]]>([
    ["a granted permission turns it on", "granted", null, true, []],
    ["a permission granted when asked turns it on", "default", "granted", true, []],
    ["a permission refused when asked leaves it off", "default", "denied", false, []],
    ["a permission left undecided when asked leaves it off", "default", "default", false, []],
    ["a blocked page leaves it off and says where to change it", "denied", null, false, [BLOCKED]],
    ["a browser without notifications leaves it off", "no API", null, false, []],
  ])("%s", async (_, permission, answer, on, toasts) => {
    const fake = permission === "no API" ? undefined : installFakeNotification(permission, answer ?? permission);
    await showPage();
    await userEvent.click(bell());
    // The browser's answer settles.
    await act(async () => {});
    expect(bell()).toHaveAttribute("aria-pressed", String(on));
    expect(fake?.requestPermission.mock.calls.length ?? 0).toBe(answer === null ? 0 : 1);
    expect(toastTexts()).toEqual(toasts);
    expect(localStorage.getItem(CRASH_NOTIFICATIONS_KEY)).toBe(on ? "on" : null);
  });

  it("turns off again, and keeps each choice in the browser's storage", async () => {
    installFakeNotification("granted");
    await showPage();
    await userEvent.click(bell());
    await waitFor(() => expect(bell()).toHaveAttribute("aria-pressed", "true"));
    expect(localStorage.getItem(CRASH_NOTIFICATIONS_KEY)).toBe("on");
    await userEvent.click(bell());
    expect(bell()).toHaveAttribute("aria-pressed", "false");
    expect(localStorage.getItem(CRASH_NOTIFICATIONS_KEY)).toBe("off");
  });

  it("asks the browser once while it is asking", async () => {
    const fake = installFakeNotification("default", "granted");
    const answer = deferred<NotificationPermission>();
    fake.requestPermission.mockImplementation(() => answer.promise);
    await showPage();
    await userEvent.click(bell());
    await userEvent.click(bell());
    await act(async () => answer.resolve("granted"));
    expect(bell()).toHaveAttribute("aria-pressed", "true");
    expect(fake.requestPermission).toHaveBeenCalledTimes(1);
  });
});
