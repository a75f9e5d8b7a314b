import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { LogSource } from "../logs/allLogs";
import { useMainViewStore } from "../state/mainViewStore";
import type { Project, Service, ServiceState, ServiceUsage } from "../state/types";
import { useUsageStore } from "../state/usageStore";
import { deferred } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { ProjectCard, type ProjectCardProps } from "./ProjectCard";

// The log panel stands in as a named region, so the card's choice of service can be seen.
vi.mock("../logs/LogPanel", () => ({
  LogPanel: ({ service, onClose }: { service: Service; onClose: () => void }) => (
    <section aria-label={`Logs of ${service.name}`}>
      <button type="button" onClick={onClose}>
        Close logs
      </button>
    </section>
  ),
}));

// The project's panel stands in the same way, telling which services it was given in which colour.
vi.mock("../logs/AllLogsPanel", () => ({
  AllLogsPanel: ({ projectName, sources, onClose }: { projectName: string; sources: LogSource[]; onClose: () => void }) => (
    <section aria-label={`All logs · ${projectName}`}>
      <p>{sources.map((s) => `${s.name} ${s.color}`).join(", ")}</p>
      <button type="button" onClick={onClose}>
        Close logs
      </button>
    </section>
  ),
}));

const svc = (id: string, over: Partial<Service> = {}): Service => ({
  id,
  name: id,
  command: "npm run dev",
  cwd: "/p",
  folderLabel: "shop",
  enabled: true,
  ...over,
});
const shop: Project = {
  id: "p1",
  name: "Shop",
  services: [svc("web", { port: 5173 }), svc("api", { folderLabel: "shop/api" }), svc("cron", { enabled: false })],
  createdAt: "2024-01-01T00:00:00+00:00",
};

/** A card's handlers, each a mock. */
function cardHandlers() {
  return {
    onToggleService: vi.fn(),
    onPlayAll: vi.fn(),
    onStopAll: vi.fn(),
    onAddFolder: vi.fn(),
    onDeleteService: vi.fn(),
    onDeleteFolder: vi.fn(),
    onDeleteProject: vi.fn(),
    onEditService: vi.fn(),
    onRenameProject: vi.fn(),
  };
}

function renderCard(over: Partial<ProjectCardProps> = {}) {
  const props: ProjectCardProps = { project: shop, states: {}, ...cardHandlers(), ...over };
  const view = render(
    <ul>
      <ProjectCard {...props} />
    </ul>,
  );
  const rerender = (next: Partial<ProjectCardProps>) => {
    Object.assign(props, next);
    view.rerender(
      <ul>
        <ProjectCard {...props} />
      </ul>,
    );
  };
  return { props, rerender };
}

/** The header row: the one button that says whether it is expanded. */
const header = () => {
  const found = screen.getAllByRole("button").filter((b) => b.hasAttribute("aria-expanded"));
  expect(found).toHaveLength(1);
  return found[0]!;
};
const row = (name: string) => screen.getByRole("listitem", { name });

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  resetStore(useUsageStore);
  resetStore(useMainViewStore);
});

describe("the card's header", () => {
  it("toggles by click, Enter and Space and reports whether it is open", async () => {
    const user = userEvent.setup();
    renderCard();
    const toggle = screen.getByRole("button", { expanded: false });
    expect(screen.queryByRole("button", { name: "Play all" })).toBeNull();
    await user.click(toggle);
    expect(toggle).toHaveAttribute("aria-expanded", "true");
    expect(screen.getByRole("button", { name: "Play all" })).toBeVisible();
    toggle.focus();
    await user.keyboard("{Enter}");
    expect(toggle).toHaveAttribute("aria-expanded", "false");
    await user.keyboard(" ");
    expect(toggle).toHaveAttribute("aria-expanded", "true");
    // Nothing interactive nests in the toggle: the pencil is its sibling and does not toggle.
    const pencil = screen.getByRole("button", { name: "Rename project" });
    expect(toggle).not.toContainElement(pencil);
    await user.click(pencil);
    expect(toggle).toHaveAttribute("aria-expanded", "true");
    expect(toggle).not.toContainElement(screen.getByRole("textbox", { name: "Project name" }));
  });

  it("shows the overall status, the running line and the counts with their singulars", () => {
    const { rerender } = renderCard({
      states: {
        web: { serviceId: "web", status: "running" },
        cron: { serviceId: "cron", status: "running" },
        api: { serviceId: "api", status: "crashed" },
      },
    });
    const toggle = header();
    expect(within(toggle).getByRole("img", { name: "Crashed" })).toBeInTheDocument();
    expect(toggle).toHaveTextContent("2 / 2 running");
    expect(toggle).toHaveTextContent("2 folders · 3 services");

    rerender({ project: { ...shop, services: [svc("solo", { enabled: false })] }, states: {} });
    expect(within(header()).getByRole("img", { name: "Idle" })).toBeInTheDocument();
    expect(header()).toHaveTextContent("0 / 0 running");
    expect(header()).toHaveTextContent("1 folder · 1 service");
  });

  it("shows the empty box for a project without services", async () => {
    renderCard({ project: { ...shop, services: [] } });
    expect(header()).toHaveTextContent("0 folders · 0 services");
    await userEvent.click(header());
    expect(screen.getByText("No services in this project. Add a folder or delete the project.")).toBeVisible();
  });
});

describe("rename", () => {
  const startRename = async (user: ReturnType<typeof userEvent.setup>) => {
    await user.click(screen.getByRole("button", { name: "Rename project" }));
    const field = screen.getByRole("textbox", { name: "Project name" });
    expect(field).toHaveFocus();
    expect(field).toHaveValue("Shop");
    // The whole text is selected: typing replaces it.
    expect([(field as HTMLInputElement).selectionStart, (field as HTMLInputElement).selectionEnd]).toEqual([0, 4]);
    return field;
  };

  it.each([
    ["Enter commits", "  Harbour  {Enter}", "Harbour"],
    ["Escape cancels", "Harbour{Escape}", null],
    ["blanks only send nothing", "   {Enter}", null],
    ["the same name sends nothing", "Shop{Enter}", null],
  ])("%s", async (_name, keys, sent) => {
    const user = userEvent.setup();
    const { props } = renderCard();
    await startRename(user);
    await user.keyboard(keys);
    if (sent === null) expect(props.onRenameProject).not.toHaveBeenCalled();
    else expect(props.onRenameProject).toHaveBeenCalledExactlyOnceWith(shop, sent);
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(screen.getByRole("heading", { name: "Shop" })).toBeVisible();
    // Neither the pencil, the field's clicks nor its keys toggled the card.
    expect(screen.getByRole("button", { expanded: false })).toBeInTheDocument();
  });

  it("leaving the field commits; clicks in the field do not toggle; the name is cut at 80 characters", async () => {
    const user = userEvent.setup();
    const { props } = renderCard();
    const field = await startRename(user);
    await user.keyboard("x".repeat(90));
    expect(field).toHaveValue("x".repeat(80));
    await user.click(field);
    await user.click(document.body);
    expect(props.onRenameProject).toHaveBeenCalledExactlyOnceWith(shop, "x".repeat(80));
    expect(screen.getByRole("button", { expanded: false })).toBeInTheDocument();
  });

  it("an untouched commit of a stored name longer than the field sends nothing", async () => {
    const user = userEvent.setup();
    const long = "Harbour ".repeat(12).trim();
    const { props } = renderCard({ project: { ...shop, name: long } });
    await user.click(screen.getByRole("button", { name: "Rename project" }));
    const field = screen.getByRole("textbox", { name: "Project name" });
    expect(field).toHaveValue(long.slice(0, 80));
    await user.keyboard("{Enter}");
    expect(props.onRenameProject).not.toHaveBeenCalled();
    expect(screen.getByRole("heading", { name: long })).toBeVisible();
  });

  it("keeps the field until the rename has finished, then shows the name the project has", async () => {
    const user = userEvent.setup();
    const answer = deferred<void>();
    const { props } = renderCard({ onRenameProject: vi.fn(() => answer.promise) });
    await startRename(user);
    await user.keyboard("Quay{Enter}");
    expect(screen.getByRole("textbox")).toHaveValue("Quay");
    // Enter then leaving the field sends once.
    await user.click(document.body);
    expect(props.onRenameProject).toHaveBeenCalledTimes(1);
    // The change was refused: the project keeps its old name.
    await act(async () => answer.reject(new Error("refused")));
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(screen.getByRole("heading", { name: "Shop" })).toBeVisible();
  });
});

describe("rename sessions", () => {
  const startRename = async (user: ReturnType<typeof userEvent.setup>) => {
    await user.click(screen.getByRole("button", { name: "Rename project" }));
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Project name" })).toHaveFocus());
  };
  it("a slow answer to an earlier rename does not end a later one", async () => {
    const user = userEvent.setup();
    const first = deferred<void>();
    const onRenameProject = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValue(undefined);
    renderCard({ onRenameProject });
    await startRename(user);
    await user.keyboard("Quay{Enter}");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("textbox")).toBeNull();
    await startRename(user);
    await act(async () => first.resolve());
    expect(screen.getByRole("textbox")).toHaveValue("Shop");
    await user.keyboard("{Control>}a{/Control}Dock{Enter}");
    expect(onRenameProject).toHaveBeenLastCalledWith(shop, "Dock");
  });
});

describe("service rows", () => {
  it("passes each row's actions up with the card's project, the toggle with its start flag", async () => {
    const user = userEvent.setup();
    const { props } = renderCard({ states: { api: { serviceId: "api", status: "starting" } } });
    await user.click(header());
    await user.click(within(row("web")).getByRole("button", { name: "Start service" }));
    await user.click(within(row("api")).getByRole("button", { name: "Stop service" }));
    await user.click(within(row("api")).getByRole("button", { name: "Edit service" }));
    await user.click(within(row("web")).getByRole("button", { name: "Delete service" }));
    await user.click(screen.getByRole("button", { name: "Delete folder shop/api" }));
    await user.click(screen.getByRole("button", { name: "Add folder" }));
    await user.click(screen.getByRole("button", { name: "Delete project" }));
    await user.click(screen.getByRole("button", { name: "Play all" }));
    await user.click(screen.getByRole("button", { name: "Stop all" }));
    expect(props.onToggleService).toHaveBeenNthCalledWith(1, shop.services[0], true);
    expect(props.onToggleService).toHaveBeenNthCalledWith(2, shop.services[1], false);
    expect(props.onEditService).toHaveBeenCalledWith(shop, shop.services[1]);
    expect(props.onDeleteService).toHaveBeenCalledWith(shop, shop.services[0]);
    expect(props.onDeleteFolder).toHaveBeenCalledWith(shop, "shop/api");
    for (const handler of [props.onAddFolder, props.onDeleteProject, props.onPlayAll, props.onStopAll]) {
      expect(handler).toHaveBeenCalledExactlyOnceWith(shop);
    }
    // Nothing of this toggled the card.
    expect(header()).toHaveAttribute("aria-expanded", "true");
  });

  it("names dependencies from other folders, and marks the readiness of a service another needs", async () => {
    const linked: Project = {
      ...shop,
      services: [svc("web", { port: 5173, dependsOn: ["api"] }), svc("api", { name: "gateway", folderLabel: "shop/api", port: 8080 }), svc("cron")],
    };
    const running = (id: string): ServiceState => ({ serviceId: id, status: "running", pid: 3, startedAt: "2024-01-01T00:00:00Z" });
    renderCard({ project: linked, states: { web: { serviceId: "web", status: "waiting", waitingFor: ["api"] }, api: running("api"), cron: running("cron") } });
    await userEvent.click(header());
    expect(within(row("web")).getByText("after gateway")).toBeInTheDocument();
    expect(within(row("web")).getByText("Waiting for gateway")).toBeInTheDocument();
    expect(within(row("gateway")).getByText("Not ready yet")).toHaveAttribute("title", "Waiting for port 8080");
    expect(within(row("cron")).queryByText(/ready/i)).toBeNull();
  });

  it("a disabled service keeps edit, delete and logs but not its toggle, also while it runs", async () => {
    renderCard({ states: { cron: { serviceId: "cron", status: "running" } } });
    await userEvent.click(header());
    const cron = within(row("cron"));
    expect(cron.getByRole("button", { name: "Stop service" })).toBeDisabled();
    for (const name of ["Edit service", "Delete service", "View logs"]) expect(cron.getByRole("button", { name })).toBeEnabled();
  });

  it("offers the port of a running service as a link and shows it inert otherwise", async () => {
    const { rerender } = renderCard();
    await userEvent.click(header());
    const stopped = within(row("web")).getByRole("button", { name: "Port 5173" });
    expect(stopped).toBeDisabled();
    expect(stopped).toHaveAttribute("title", "Port :5173");
    rerender({ states: { web: { serviceId: "web", status: "running" } } });
    const open = within(row("web")).getByRole("button", { name: "Open localhost:5173" });
    expect(open).toBeEnabled();
    expect(open).toHaveAttribute("title", "Open http://localhost:5173");
  });

  it.each([
    [{ exitCode: 1 }, "Exited with code 1"],
    [{ exitCode: 0 }, "Exited with code 0"],
    [{ signal: "SIGSEGV" }, "Ended by SIGSEGV"],
  ])("a crashed row says how its run ended (%o)", async (ending, tooltip) => {
    const { rerender } = renderCard({ states: { web: { serviceId: "web", status: "crashed", ...ending } } });
    await userEvent.click(header());
    expect(row("web")).toHaveAttribute("title", tooltip);
    expect(row("web")).toHaveTextContent("Crashed");
    // A failed start (the page's own "crashed") and a stopped run say nothing more.
    rerender({ states: { web: { serviceId: "web", status: "crashed" }, api: { serviceId: "api", status: "stopped", exitCode: 0 } } });
    expect(row("web")).not.toHaveAttribute("title");
    expect(row("api")).not.toHaveAttribute("title");
  });

  it("shows the uptime of a running service, refreshed every second, and the status otherwise", async () => {
    vi.useFakeTimers({ now: Date.parse("2024-05-03T12:00:00.000Z") });
    // Second timers of the rows: set and not yet cleared.
    const ticking = new Set<unknown>();
    const setEvery = globalThis.setInterval;
    const clearEvery = globalThis.clearInterval;
    vi.spyOn(globalThis, "setInterval").mockImplementation(((fn: () => void, ms: number) => {
      const id = setEvery(fn, ms);
      if (ms === 1000) ticking.add(id);
      return id;
    }) as typeof setInterval);
    vi.spyOn(globalThis, "clearInterval").mockImplementation((id) => {
      ticking.delete(id);
      clearEvery(id);
    });
    const started: ServiceState = {
      serviceId: "web",
      status: "running",
      pid: 1,
      startedAt: "2024-05-03T11:58:30.000000+00:00",
    };
    const { rerender } = renderCard({ states: { web: started, api: { serviceId: "api", status: "running" } } });
    fireEvent.click(header());
    expect(row("web")).toHaveTextContent("1m 30s");
    expect(ticking.size).toBe(1);
    // Running without a start time reads "Running".
    expect(row("api")).toHaveTextContent("Running");
    expect(row("cron")).toHaveTextContent("Idle");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(row("web")).toHaveTextContent("1m 31s");
    rerender({ states: { web: { serviceId: "web", status: "stopped" } } });
    expect(row("web")).toHaveTextContent("Stopped");
    expect(ticking.size).toBe(0);
  });
});

describe("the log panel", () => {
  it("toggles on the same service, switches to another, survives collapsing and goes with its service", async () => {
    const user = userEvent.setup();
    const { rerender } = renderCard();
    await user.click(header());
    const logsOf = (name: string) => within(row(name)).getByRole("button", { name: "View logs" });

    await user.click(logsOf("web"));
    // The first panel waits for the log view's chunk; later ones show at once.
    expect(await screen.findByRole("region", { name: "Logs of web" })).toBeInTheDocument();
    expect(logsOf("web")).toHaveAttribute("aria-pressed", "true");
    await user.click(logsOf("api"));
    expect(screen.queryByRole("region", { name: "Logs of web" })).toBeNull();
    expect(screen.getByRole("region", { name: "Logs of api" })).toBeInTheDocument();
    await user.click(logsOf("api"));
    expect(screen.queryByRole("region", { name: /^Logs of/ })).toBeNull();

    await user.click(logsOf("web"));
    await user.click(header());
    await user.click(header());
    expect(screen.getByRole("region", { name: "Logs of web" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Close logs" }));
    expect(screen.queryByRole("region", { name: /^Logs of/ })).toBeNull();

    await user.click(logsOf("api"));
    rerender({ project: { ...shop, services: shop.services.filter((s) => s.id !== "api") } });
    expect(screen.queryByRole("region", { name: /^Logs of/ })).toBeNull();
  });
});

describe("a log asked for from outside the card", () => {
  const blog: Project = { ...shop, id: "p2", name: "Blog", services: [svc("ghost"), svc("mail")] };
  // Two cards, so that the one holding the service can be told from the other.
  const renderCards = () => {
    const handlers = cardHandlers();
    render(
      <ul>
        <ProjectCard project={shop} states={{}} {...handlers} />
        <ProjectCard project={blog} states={{}} {...handlers} />
      </ul>,
    );
  };
  const toggleOf = (name: string) => screen.getByRole("button", { name });
  const panels = () => screen.queryAllByRole("region", { name: /^(All logs · |Logs of )/ }).map((r) => r.getAttribute("aria-label"));
  const openLogFor = (serviceId: string) => act(() => useMainViewStore.getState().openLogFor(serviceId));

  it("opens the card that holds the service, in place of its project's panel, and again when asked again", async () => {
    const user = userEvent.setup();
    renderCards();
    await user.click(toggleOf("Shop"));
    await user.click(screen.getByRole("button", { name: "All logs" }));
    await screen.findByRole("region", { name: "All logs · Shop" });
    await user.click(toggleOf("Shop"));

    openLogFor("api");
    expect(toggleOf("Shop")).toHaveAttribute("aria-expanded", "true");
    expect(toggleOf("Blog")).toHaveAttribute("aria-expanded", "false");
    expect(await screen.findByRole("region", { name: "Logs of api" })).toBeInTheDocument();
    expect(panels()).toEqual(["Logs of api"]);

    await user.click(screen.getByRole("button", { name: "Close logs" }));
    expect(panels()).toEqual([]);
    openLogFor("api");
    expect(panels()).toEqual(["Logs of api"]);

    openLogFor("mail");
    expect(toggleOf("Blog")).toHaveAttribute("aria-expanded", "true");
    expect(await screen.findByRole("region", { name: "Logs of mail" })).toBeInTheDocument();
    expect(panels()).toEqual(["Logs of api", "Logs of mail"]);
  });

  it("scrolls the card into view", () => {
    const scroll = vi.fn();
    Object.defineProperty(HTMLElement.prototype, "scrollIntoView", { value: scroll, configurable: true });
    try {
      renderCards();
      openLogFor("ghost");
      expect(scroll).toHaveBeenCalledTimes(1);
      expect(within(scroll.mock.contexts[0] as HTMLElement).getByRole("heading")).toHaveAccessibleName("Blog");
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollIntoView;
    }
  });

  it("leaves a card alone for a request made before it was drawn", () => {
    useMainViewStore.getState().openLogFor("api");
    renderCards();
    expect(toggleOf("Shop")).toHaveAttribute("aria-expanded", "false");
  });
});

describe("the project's log panel", () => {
  const allLogs = () => screen.getByRole("button", { name: "All logs" });
  const logsOf = (name: string) => within(row(name)).getByRole("button", { name: "View logs" });
  const panels = () => screen.queryAllByRole("region", { name: /^(All logs · |Logs of )/ }).map((r) => r.getAttribute("aria-label"));

  it("shows every service in its stack's colour, and is the card's one log panel with a service's", async () => {
    const user = userEvent.setup();
    renderCard({ project: { ...shop, services: [...shop.services, svc("admin", { command: "vite" })] } });
    await user.click(header());
    expect(allLogs()).toHaveAttribute("aria-pressed", "false");

    await user.click(allLogs());
    const panel = await screen.findByRole("region", { name: "All logs · Shop" });
    expect(panel).toHaveTextContent("web #8bc34a, api #8bc34a, cron #8bc34a, admin #bd34fe");
    expect(allLogs()).toHaveAttribute("aria-pressed", "true");

    await user.click(logsOf("api"));
    expect(await screen.findByRole("region", { name: "Logs of api" })).toBeInTheDocument();
    expect(panels()).toEqual(["Logs of api"]);
    expect(allLogs()).toHaveAttribute("aria-pressed", "false");

    await user.click(allLogs());
    expect(panels()).toEqual(["All logs · Shop"]);
    expect(logsOf("api")).toHaveAttribute("aria-pressed", "false");
    await user.click(allLogs());
    expect(panels()).toEqual([]);

    await user.click(allLogs());
    await user.click(screen.getByRole("button", { name: "Close logs" }));
    expect(panels()).toEqual([]);
    expect(allLogs()).toHaveAttribute("aria-pressed", "false");
  });

  it("is not offered for a project of one service, and goes when the project is left with one", async () => {
    const user = userEvent.setup();
    const { rerender } = renderCard();
    await user.click(header());
    await user.click(allLogs());
    await screen.findByRole("region", { name: "All logs · Shop" });

    rerender({ project: { ...shop, services: [svc("web")] } });
    expect(screen.queryByRole("button", { name: "All logs" })).toBeNull();
    expect(panels()).toEqual([]);
    expect(screen.getByRole("listitem", { name: "web" })).toBeInTheDocument();
  });
});

describe("the header's usage totals", () => {
  const usage = (serviceId: string, cpuPercent: number, memoryBytes: number): ServiceUsage => ({
    serviceId,
    cpuPercent,
    memoryBytes,
    processes: 1,
    timestamp: "2024-05-03T12:00:00.000000+00:00",
  });
  const runs = (...ids: string[]) =>
    Object.fromEntries(ids.map((id) => [id, { serviceId: id, status: "running" } satisfies ServiceState]));
  const totalsIn = () => within(header()).queryByText(/% · /);

  it("sums the latest sample of each running service, the disabled one too, and follows new samples", () => {
    useUsageStore.setState({
      samples: {
        web: [usage("web", 80, 1), usage("web", 12.5, 148_000_000)],
        cron: [usage("cron", 1.2, 900_000_000)],
        // Left from a run that ended: not counted.
        api: [usage("api", 50, 5_000_000_000)],
      },
    });
    renderCard({ states: { ...runs("web", "cron"), api: { serviceId: "api", status: "stopped" } } });
    expect(totalsIn()).toHaveTextContent(/^13\.7% · 1\.0 GB$/);

    act(() => useUsageStore.getState().addSample(usage("cron", 0.3, 2_000_000)));
    expect(totalsIn()).toHaveTextContent(/^12\.8% · 150 MB$/);
  });

  it.each<[string, ProjectCardProps["states"]]>([
    ["nothing runs", { web: { serviceId: "web", status: "stopped" } }],
    ["the running service has no sample yet", runs("api")],
    ["the sampled service waits for its restart", { web: { serviceId: "web", status: "crashed", restartAt: "2024-05-03T12:01:00Z", restarts: 0 } }],
  ])("shows nothing while %s", (_, states) => {
    useUsageStore.setState({ samples: { web: [usage("web", 5, 1_000_000)] } });
    renderCard({ states });
    expect(totalsIn()).toBeNull();
  });
});
