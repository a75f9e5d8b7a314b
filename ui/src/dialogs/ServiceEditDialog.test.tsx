import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { saveEditedService } from "../state/cardHandlers";
import { useMainViewStore } from "../state/mainViewStore";
import { useNotificationStore } from "../state/notificationStore";
import { useProjectStore } from "../state/projectStore";
import type { Project, Service } from "../state/types";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { showEditDialog } from "../testing/editDialog";
import { RUNNING_NOTICE, ServiceEditDialog, type ServiceEditDialogViewProps } from "./ServiceEditDialog";

afterEach(() => {
  useNotificationStore.setState({ toasts: [] });
  resetStore(useProjectStore);
  resetStore(useMainViewStore);
});

const api: Service = {
  id: "s-api",
  name: "api",
  command: "npm run dev",
  cwd: "/work/shop/api",
  folderLabel: "shop/api",
  port: 3000,
  env: { NODE_ENV: "development" },
  enabled: true,
  dependsOn: ["s-db"],
  readyWhen: { kind: "http", path: "/health" },
};

const db: Service = { id: "s-db", name: "db", command: "postgres", cwd: "/work/shop/db", port: 5432, enabled: true };
const web: Service = { id: "s-web", name: "web", command: "npm run dev", cwd: "/work/shop/web", enabled: true };

const show = (overrides: Partial<ServiceEditDialogViewProps> = {}) => showEditDialog(api, [web, api, db], overrides);

const field = (name: string) => screen.getByRole("textbox", { name });
const port = () => screen.getByRole("spinbutton", { name: "Port (optional)" });
const save = () => screen.getByRole("button", { name: /^(Save|Saving…)$/ });

async function replace(input: HTMLElement, text: string) {
  await userEvent.clear(input);
  if (text) await userEvent.type(input, text);
}

describe("ServiceEditDialog", () => {
  it("starts from the service and saves its edits, keeping the fields it does not show", async () => {
    const { props } = show();
    expect(screen.getByRole("dialog", { name: "Edit service" })).toHaveAccessibleDescription("/work/shop/api");
    expect(field("Name")).toHaveValue("api");
    expect(field("Command")).toHaveValue("npm run dev");
    expect(field("Command")).toHaveAttribute("spellcheck", "false");
    expect(port()).toHaveValue(3000);
    expect(screen.getByRole("checkbox", { name: "Enabled" })).toBeChecked();

    await replace(field("Name"), "  API server ");
    await replace(field("Command"), "npm rebuild && npm run dev");
    await replace(port(), "");
    await userEvent.click(screen.getByRole("checkbox", { name: "Enabled" }));
    await userEvent.click(save());

    const saved = vi.mocked(props.onSave).mock.calls[0]![0];
    expect(saved).toEqual({
      id: "s-api",
      name: "API server",
      command: "npm rebuild && npm run dev",
      cwd: "/work/shop/api",
      folderLabel: "shop/api",
      env: { NODE_ENV: "development" },
      enabled: false,
      dependsOn: ["s-db"],
      readyWhen: { kind: "http", path: "/health" },
    });
    expect("port" in saved).toBe(false);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["0", null],
    ["65536", null],
    ["-1", null],
    ["65535", 65535],
    ["1", 1],
  ])("port %s saves %s", async (text, expected) => {
    const { props } = show();
    await replace(port(), text);
    await userEvent.click(save());
    if (expected === null) {
      expect(props.onSave).not.toHaveBeenCalled();
      expect(props.onClose).not.toHaveBeenCalled();
      expect(port()).toHaveValue(Number(text));
      expect(useNotificationStore.getState().toasts).toEqual([]);
    } else {
      expect(vi.mocked(props.onSave).mock.calls[0]![0].port).toBe(expected);
    }
  });

  it("keeps Save disabled while the name or the command is blank", async () => {
    const { props } = show();
    await replace(field("Name"), "   ");
    expect(save()).toBeDisabled();
    await replace(field("Name"), "api");
    await replace(field("Command"), " ");
    expect(save()).toBeDisabled();
    // Enter in a field submits the form, which refuses as well.
    await userEvent.type(field("Name"), "{Enter}");
    expect(props.onSave).not.toHaveBeenCalled();
  });

  it("shows Saving… while the save runs and closes afterwards", async () => {
    const answer = deferred<undefined>();
    const { props } = show({ onSave: vi.fn(() => answer.promise) });
    await userEvent.click(save());
    expect(save()).toHaveTextContent("Saving…");
    expect(save()).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(props.onClose).not.toHaveBeenCalled();
    await act(async () => answer.resolve(undefined));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("follows the running state and starts again from a newly given service", async () => {
    const { rerender } = show();
    expect(screen.queryByText(RUNNING_NOTICE)).toBeNull();
    rerender({ isRunning: true });
    expect(screen.getByText(RUNNING_NOTICE)).toBeInTheDocument();
    await replace(field("Name"), "changed");
    rerender({ isRunning: false });
    expect(screen.queryByText(RUNNING_NOTICE)).toBeNull();
    expect(field("Name")).toHaveValue("changed");

    rerender({ service: { ...api, id: "s-web", name: "web", port: undefined } });
    expect(field("Name")).toHaveValue("web");
    expect(port()).toHaveValue(null);
  });
});

describe("restart on crash", () => {
  const restartBox = () => screen.getByRole("checkbox", { name: "Restart on crash" });

  // The store's value before, how often the box is clicked, the value saved.
  it.each<[string, Service["restart"] | "absent", number, Service["restart"] | "absent"]>([
    ["a store without the key, untouched, stays without it", "absent", 0, "absent"],
    ["a store without the key, ticked and unticked again, stays without it", "absent", 2, "absent"],
    ["ticking saves on-crash", "absent", 1, "on-crash"],
    ["unticking on-crash saves never", "on-crash", 1, "never"],
    ["on-crash untouched stays on-crash", "on-crash", 0, "on-crash"],
    ["never untouched stays never", "never", 0, "never"],
    ["ticking never saves on-crash", "never", 1, "on-crash"],
  ])("%s", async (_, before, clicks, after) => {
    const service: Service = before === "absent" ? api : { ...api, restart: before };
    const { props } = show({ service });
    expect(restartBox()).toHaveProperty("checked", before === "on-crash");
    for (let i = 0; i < clicks; i++) await userEvent.click(restartBox());
    await userEvent.click(save());
    const saved = vi.mocked(props.onSave).mock.calls[0]![0];
    if (after === "absent") expect("restart" in saved).toBe(false);
    else expect(saved.restart).toBe(after);
    // Nothing else changed.
    const { restart: _drop, ...rest } = saved;
    const { restart: _before, ...expected } = service;
    expect(rest).toEqual(expected);
  });
});

describe("notify on crash", () => {
  const notifyBox = () => screen.getByRole("checkbox", { name: "Notify on crash" });

  // The store's value before, how often the box is clicked, whether it shows ticked, the value saved.
  it.each<[string, Service["notify"] | "absent", number, boolean, Service["notify"] | "absent"]>([
    ["a store without the key, untouched, stays without it", "absent", 0, true, "absent"],
    ["unticking saves false", "absent", 1, true, false],
    ["unticked and ticked again stays without the key", "absent", 2, true, "absent"],
    ["a stored false, untouched, stays false", false, 0, false, false],
    ["a stored false, ticked again, loses the key", false, 1, false, "absent"],
  ])("%s", async (_, before, clicks, shownTicked, after) => {
    const service: Service = before === "absent" ? api : { ...api, notify: before };
    const { props } = show({ service });
    expect(notifyBox()).toHaveProperty("checked", shownTicked);
    for (let i = 0; i < clicks; i++) await userEvent.click(notifyBox());
    await userEvent.click(save());
    const saved = vi.mocked(props.onSave).mock.calls[0]![0];
    if (after === "absent") expect("notify" in saved).toBe(false);
    else expect(saved.notify).toBe(after);
    // Nothing else changed.
    const { notify: _drop, ...rest } = saved;
    const { notify: _before, ...expected } = service;
    expect(rest).toEqual(expected);
  });
});

describe("saving an edited service", () => {
  const shop: Project = {
    id: "p-shop",
    name: "shop",
    services: [{ ...api, id: "s-web", name: "web" }, api, { ...api, id: "s-db", name: "db" }],
    createdAt: "2026-01-01T00:00:00+00:00",
  };

  it("sends the project with the service replaced in place and announces the new name", async () => {
    const host = installFakeHost("web", { update_project: () => null });
    useProjectStore.setState({ projects: [shop] });
    const edited = { ...api, name: "gateway" };

    await saveEditedService({ project: shop, service: api }, edited);

    const sent = host.calls.find((c) => c.name === "update_project")!.args!.project as Project;
    expect(sent.services.map((s) => s.name)).toEqual(["web", "gateway", "db"]);
    expect(useProjectStore.getState().projects[0]!.services[1]).toEqual(edited);
    expect(useNotificationStore.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ["success", 'Updated "gateway"'],
    ]);
  });

  it("shows the core's error text and keeps the old service", async () => {
    installFakeHost("web", {
      update_project: () => {
        throw new Error("project p-shop not found");
      },
    });
    useProjectStore.setState({ projects: [shop] });

    await saveEditedService({ project: shop, service: api }, { ...api, name: "gateway" });

    expect(useProjectStore.getState().projects[0]!.services[1]!.name).toBe("api");
    expect(useNotificationStore.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ["error", "project p-shop not found"],
    ]);
  });
});

describe("ServiceEditDialog hint", () => {
  it("shows the chaining hint with its two code chips", () => {
    show();
    const chips = screen.getAllByText((_, el) => el?.tagName === "CODE").map((c) => c.textContent);
    expect(chips).toEqual(["&&", "npm rebuild && npm run dev"]);
    expect(within(screen.getByRole("dialog")).getByText(/^Chain with/)).toHaveTextContent(
      "Chain with &&: e.g., npm rebuild && npm run dev",
    );
  });
});

describe("starts after", () => {
  const group = () => screen.getByRole("group", { name: "Starts after" });
  const box = (name: string) => within(group()).getByRole("checkbox", { name });
  const saved = async (props: ServiceEditDialogViewProps) => {
    await userEvent.click(save());
    return vi.mocked(props.onSave).mock.calls[0]![0];
  };

  it("offers every other service of the project by name, ticked where it depends on it", () => {
    show();
    expect(within(group()).getAllByRole("checkbox").map((b) => b.closest("label")!.textContent)).toEqual(["web", "db"]);
    expect(box("db")).toBeChecked();
    expect(box("web")).not.toBeChecked();
  });

  it.each<[string, string[], string[] | "absent"]>([
    ["untouched keeps the stored list", [], ["s-db"]],
    ["ticking adds after the stored ones", ["web"], ["s-db", "s-web"]],
    ["unticking the last one leaves no list at all", ["db"], "absent"],
    ["switching from one to the other", ["db", "web"], ["s-web"]],
  ])("%s", async (_, clicks, expected) => {
    const { props } = show();
    for (const name of clicks) await userEvent.click(box(name));
    const service = await saved(props);
    if (expected === "absent") expect("dependsOn" in service).toBe(false);
    else expect(service.dependsOn).toEqual(expected);
  });

  it("is left out for the only service of a project", () => {
    show({ projectServices: [api] });
    expect(screen.queryByRole("group", { name: "Starts after" })).toBeNull();
  });
});

describe("ready when", () => {
  const select = () => screen.getByRole("combobox", { name: "Ready when" });
  const FIELDS = ["Port to wait for", "Line pattern", "Path to check"];
  const shownFields = () => FIELDS.filter((name) => screen.queryByLabelText(name) !== null);
  const plain: Service = { ...api, dependsOn: undefined, readyWhen: undefined };

  it("offers the six checks, in order", () => {
    show();
    expect(within(select()).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Listening on its port",
      "Listening on port…",
      "A log line matches…",
      "An HTTP check passes…",
      "Started",
      "Finished successfully",
    ]);
  });

  // The choice, the field it shows and what is typed there, and the key then saved.
  it.each<[string, string | null, string, Service["readyWhen"] | "absent"]>([
    ["Listening on its port", null, "", "absent"],
    ["Listening on port…", "Port to wait for", "5432", { kind: "listening", port: 5432 }],
    ["A log line matches…", "Line pattern", "ready in \\d+ ms", { kind: "log-line", pattern: "ready in \\d+ ms" }],
    ["An HTTP check passes…", "Path to check", "/health", { kind: "http", path: "/health" }],
    ["An HTTP check passes…", "Path to check", " healthz ", { kind: "http", path: "/healthz" }],
    ["Started", null, "", { kind: "started" }],
    ["Finished successfully", null, "", { kind: "completed" }],
  ])("%s shows %s; typed %j it saves %j", async (choice, field, typed, expected) => {
    const { props } = show({ service: plain });
    await userEvent.selectOptions(select(), choice);
    expect(shownFields()).toEqual(field === null ? [] : [field]);
    if (field !== null) await userEvent.type(screen.getByLabelText(field), typed);
    await userEvent.click(save());
    const saved = vi.mocked(props.onSave).mock.calls[0]![0];
    if (expected === "absent") expect("readyWhen" in saved).toBe(false);
    else expect(saved.readyWhen).toEqual(expected);
  });

  // The service as stored, the choice shown for it, and the key saved when nothing is touched.
  it.each<[string, Service, string, Service["readyWhen"] | "absent"]>([
    ["a store without a check, with a port", plain, "Listening on its port", "absent"],
    ["a store without a check or a port", { ...plain, port: undefined }, "Started", "absent"],
    ["a stored listening check", { ...plain, readyWhen: { kind: "listening" } }, "Listening on its port", { kind: "listening" }],
    ["a stored started check, with a port", { ...plain, readyWhen: { kind: "started" } }, "Started", { kind: "started" }],
    ["a stored port check", { ...plain, readyWhen: { kind: "listening", port: 6379 } }, "Listening on port…", { kind: "listening", port: 6379 }],
  ])("untouched, %s shows %s and saves %j", async (_, service, shown, expected) => {
    const { props } = show({ service });
    expect(select()).toHaveDisplayValue(shown);
    await userEvent.click(save());
    const saved = vi.mocked(props.onSave).mock.calls[0]![0];
    if (expected === "absent") expect("readyWhen" in saved).toBe(false);
    else expect(saved.readyWhen).toEqual(expected);
  });

  it("shows the stored port, pattern or path in its field", () => {
    const { rerender } = show({ service: { ...plain, readyWhen: { kind: "listening", port: 6379 } } });
    expect(screen.getByRole("spinbutton", { name: "Port to wait for" })).toHaveValue(6379);
    rerender({ service: { ...plain, id: "b", readyWhen: { kind: "log-line", pattern: "ready" } } });
    expect(screen.getByRole("textbox", { name: "Line pattern" })).toHaveValue("ready");
    rerender({ service: { ...plain, id: "c", readyWhen: { kind: "http", path: "/up" } } });
    expect(screen.getByRole("textbox", { name: "Path to check" })).toHaveValue("/up");
  });

  it("follows the port field while no check was chosen: without a port it reads Started", async () => {
    const { props } = show({ service: plain });
    await replace(port(), "");
    expect(select()).toHaveDisplayValue("Started");
    await userEvent.click(save());
    const saved = vi.mocked(props.onSave).mock.calls[0]![0];
    expect(["readyWhen" in saved, "port" in saved]).toEqual([false, false]);
  });

  it("saves nothing while the chosen check's field is blank or its port out of range", async () => {
    const { props } = show({ service: plain });
    await userEvent.selectOptions(select(), "A log line matches…");
    expect(save()).toBeDisabled();
    await userEvent.selectOptions(select(), "Listening on port…");
    expect(save()).toBeDisabled();
    await userEvent.type(screen.getByLabelText("Port to wait for"), "70000");
    await userEvent.click(save());
    expect(props.onSave).not.toHaveBeenCalled();
    expect(props.onClose).not.toHaveBeenCalled();
  });
});

describe("a change the core refuses", () => {
  const circle = "api, db and web depend on each other in a circle";

  it("shows the core's text in the dialog, which stays open, and closes after a save that passes", async () => {
    let refuse = true;
    const { props } = show({
      onSave: vi.fn(async () => {
        if (refuse) throw new Error(circle);
      }),
    });
    await userEvent.click(save());
    expect(within(screen.getByRole("dialog")).getByRole("alert")).toHaveTextContent(circle);
    expect(props.onClose).not.toHaveBeenCalled();
    expect(save()).toBeEnabled();
    expect(field("Name")).toHaveValue("api");

    refuse = false;
    await userEvent.click(save());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("from the main view's edit target: the refusal shows once, in the dialog, and the project stays as stored", async () => {
    const shop: Project = { id: "p-shop", name: "shop", services: [api, { ...api, id: "s-db", name: "db" }], createdAt: "2026-01-01T00:00:00+00:00" };
    installFakeHost("web", {
      update_project: () => {
        throw new Error("The ready pattern of api is not valid: missing )");
      },
    });
    useProjectStore.setState({ projects: [shop] });
    useMainViewStore.getState().setEditTarget({ project: shop, service: api });
    render(<ServiceEditDialog />);
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Ready when" }), "A log line matches…");
    await userEvent.type(screen.getByLabelText("Line pattern"), "ready (");
    await userEvent.click(save());

    expect(await screen.findByRole("alert")).toHaveTextContent("The ready pattern of api is not valid: missing )");
    expect(useNotificationStore.getState().toasts).toEqual([]);
    expect(useMainViewStore.getState().editTarget).not.toBeNull();
    expect(useProjectStore.getState().projects).toEqual([shop]);
  });
});
