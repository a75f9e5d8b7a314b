import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useNotificationStore } from "../state/notificationStore";
import type { DetectionResult, Project, Service } from "../state/types";
import { deferred } from "../testing/fakeHost";
import { DetectionDialogView, NO_SERVICES_NOTICE, type DetectionDialogViewProps } from "./DetectionDialog";

afterEach(() => useNotificationStore.setState({ toasts: [] }));

const service = (name: string, command: string): Service => ({
  id: `id-${name}`,
  name,
  command,
  cwd: `/work/shop`,
  folderLabel: "shop",
  enabled: true,
});

const detection = (services: Service[], warnings: string[] = []): DetectionResult => ({
  folderLabel: "shop",
  services,
  warnings,
});

const project = (id: string, name: string): Project => ({ id, name, services: [], createdAt: "2026-01-01T00:00:00+00:00" });

function show(overrides: Partial<DetectionDialogViewProps> = {}) {
  const props: DetectionDialogViewProps = {
    detection: detection([service("shop", "npm run dev")]),
    projects: [project("p1", "Harbour"), project("p2", "Field Notes")],
    onClose: vi.fn(),
    onCreateNew: vi.fn(async () => undefined),
    onAddToExisting: vi.fn(async () => undefined),
    ...overrides,
  };
  const view = render(<DetectionDialogView {...props} />);
  const rerender = (change: Partial<DetectionDialogViewProps>) => {
    Object.assign(props, change);
    view.rerender(<DetectionDialogView {...props} />);
  };
  return { props, rerender };
}

const dialog = () => screen.getByRole("dialog", { name: "Folder analyzed" });
const radio = (name: string) => screen.getByRole("radio", { name });
const submitButton = () => within(dialog()).getByRole("button", { name: /^(Create project|Add folder|Saving…)$/ });

describe("DetectionDialog content", () => {
  it.each([
    [[], "shop — 0 services detected"],
    [[service("shop", "npm run dev")], "shop — 1 service detected"],
    [[service("shop", "npm run dev"), service("Frontend (Vite)", "npm run dev")], "shop — 2 services detected"],
  ])("names %# services in the subtitle", (services, subtitle) => {
    show({ detection: detection(services) });
    expect(dialog()).toHaveAccessibleDescription(subtitle);
    const notice = screen.queryByText(NO_SERVICES_NOTICE);
    if (services.length === 0) {
      expect(notice).toBeInTheDocument();
      expect(screen.queryByRole("list", { name: "Detected services" })).toBeNull();
    } else {
      expect(notice).toBeNull();
      const rows = within(screen.getByRole("list", { name: "Detected services" })).getAllByRole("listitem");
      expect(rows.map((r) => r.textContent)).toEqual(services.map((s) => `${s.name}${s.command}`));
    }
  });

  it("shows one notice per warning, in order", () => {
    show({ detection: detection([service("shop", "npm start")], ["Missing .env file (.env.example exists)", "Second"]) });
    const first = screen.getByText("Missing .env file (.env.example exists)");
    const second = screen.getByText("Second");
    expect(first.compareDocumentPosition(second) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("says which projects already hold the folder, above the services, and still lets it be added", async () => {
    const holding = (id: string, name: string, cwd: string): Project => ({
      ...project(id, name),
      services: [{ ...service("old", "npm start"), id: `old-${id}`, cwd }],
    });
    const api = { ...service("api", "cargo run"), cwd: "/work/shop/api", folderLabel: "shop/api" };
    show({
      detection: detection([service("shop", "npm run dev"), api]),
      projects: [holding("p1", "Harbour", "/work/shop/api"), holding("p2", "Elsewhere", "/work/other"), holding("p3", "Shop", "/work/shop")],
    });
    const notices = [screen.getByText("shop is already in Harbour"), screen.getByText("shop is already in Shop")];
    expect(screen.queryByText(/is already in Elsewhere/)).toBeNull();
    const services = screen.getByRole("list", { name: "Detected services" });
    for (const notice of notices) {
      expect(notice.compareDocumentPosition(services) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
    await userEvent.click(radio("Add to existing project"));
    expect(submitButton()).toBeEnabled();
  });

  it("says nothing of other projects when none holds the folder", () => {
    show();
    expect(screen.queryByText(/is already in/)).toBeNull();
  });

  it("without projects offers only a new project", () => {
    show({ projects: [] });
    expect(radio("Create new project")).toBeChecked();
    expect(radio("Create new project")).toHaveAccessibleDescription("Default name: shop");
    expect(radio("Add to existing project")).toBeDisabled();
    expect(radio("Add to existing project")).toHaveAccessibleDescription("No existing projects yet");
    expect(submitButton()).toHaveTextContent("Create project");
  });
});

describe("DetectionDialog choice", () => {
  it("preselects the first project and starts again when the projects or the detection change", async () => {
    const { rerender } = show();
    expect(screen.queryByRole("combobox")).toBeNull();

    await userEvent.click(radio("Add to existing project"));
    const select = screen.getByRole("combobox", { name: "Project" });
    expect(select).toHaveValue("p1");
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual(["Harbour", "Field Notes"]);
    await userEvent.selectOptions(select, "p2");
    expect(submitButton()).toHaveTextContent("Add folder");

    // The list changed underneath: back to a new project, and the first project when chosen again.
    rerender({ projects: [project("p3", "Atlas"), project("p2", "Field Notes")] });
    expect(radio("Create new project")).toBeChecked();
    await userEvent.click(radio("Add to existing project"));
    expect(screen.getByRole("combobox", { name: "Project" })).toHaveValue("p3");

    rerender({ detection: detection([service("blog", "npm start")]) });
    expect(radio("Create new project")).toBeChecked();
    expect(screen.queryByRole("combobox")).toBeNull();
  });

  it("keeps its choice when rendered again with the same detection and projects", async () => {
    const { props, rerender } = show();
    await userEvent.click(radio("Add to existing project"));
    rerender({ onClose: vi.fn(), detection: props.detection, projects: props.projects });
    expect(radio("Add to existing project")).toBeChecked();
  });
});

describe("DetectionDialog submit", () => {
  it("creates the project, shows Saving… meanwhile and closes without a notification", async () => {
    const answer = deferred<undefined>();
    const { props } = show({ onCreateNew: vi.fn(() => answer.promise) });

    await userEvent.click(submitButton());
    expect(submitButton()).toHaveTextContent("Saving…");
    expect(submitButton()).toBeDisabled();
    expect(within(dialog()).getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(props.onCreateNew).toHaveBeenCalledWith(props.detection);

    await act(async () => answer.resolve(undefined));
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(useNotificationStore.getState().toasts).toEqual([]);
  });

  it("adds to the chosen project", async () => {
    const { props } = show();
    await userEvent.click(radio("Add to existing project"));
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Project" }), "p2");
    await userEvent.click(submitButton());
    expect(props.onAddToExisting).toHaveBeenCalledWith("p2", props.detection);
    expect(props.onCreateNew).not.toHaveBeenCalled();
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("on failure shows the core's text and stays open with its choice", async () => {
    const { props } = show({ onAddToExisting: vi.fn(async () => Promise.reject(new Error("project p2 not found"))) });
    await userEvent.click(radio("Add to existing project"));
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Project" }), "p2");
    await userEvent.click(submitButton());

    expect(useNotificationStore.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ["error", "project p2 not found"],
    ]);
    expect(props.onClose).not.toHaveBeenCalled();
    expect(radio("Add to existing project")).toBeChecked();
    expect(screen.getByRole("combobox", { name: "Project" })).toHaveValue("p2");
    expect(submitButton()).toHaveTextContent("Add folder");
    expect(submitButton()).toBeEnabled();
  });

  it("closes on Escape also while saving", async () => {
    const { props } = show({ onCreateNew: vi.fn(() => new Promise(() => {})) });
    await userEvent.click(submitButton());
    expect(submitButton()).toHaveTextContent("Saving…");
    await userEvent.keyboard("{Escape}");
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});

describe("DetectionDialog saving across detections", () => {
  it("an earlier save that settles late does not end a newer detection's saving", async () => {
    const first = deferred<undefined>();
    const second = deferred<undefined>();
    const onCreateNew = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const { rerender } = show({ onCreateNew });
    await userEvent.click(submitButton());
    expect(submitButton()).toHaveTextContent("Saving…");

    rerender({ detection: detection([service("web", "npm start")]) });
    expect(submitButton()).toHaveTextContent("Create project");
    await userEvent.click(submitButton());
    await act(async () => first.resolve(undefined));
    expect(submitButton()).toHaveTextContent("Saving…");
    expect(submitButton()).toBeDisabled();
    await act(async () => second.resolve(undefined));
    expect(onCreateNew).toHaveBeenCalledTimes(2);
  });
});

describe("DetectionDialog service choice", () => {
  const three = () =>
    detection(
      [service("web", "npm run dev"), { ...service("api", "cargo run"), port: 3333 }, service("worker", "npm run jobs")],
      ["Missing .env file (.env.example exists)"],
    );
  const checkbox = (name: string) => within(dialog()).getByRole("checkbox", { name });
  const submitNamed = (name: string) => within(dialog()).getByRole("button", { name });

  it("offers every detected service checked, named by the service", () => {
    show({ detection: three() });
    const boxes = within(screen.getByRole("list", { name: "Detected services" })).getAllByRole("checkbox");
    expect(boxes).toEqual([
      checkbox("web"),
      checkbox("api"),
      checkbox("worker"),
    ]);
    for (const box of boxes) expect(box).toBeChecked();
  });

  it.each([
    ["new", 0, "Create project", true],
    ["new", 1, "Create project with 2 of 3 services", true],
    ["new", 2, "Create project with 1 of 3 services", true],
    ["new", 3, "Create project with 0 of 3 services", false],
    ["existing", 0, "Add folder", true],
    ["existing", 1, "Add folder with 2 of 3 services", true],
    ["existing", 3, "Add folder with 0 of 3 services", false],
  ] as const)("%s project with %i unchecked says %j (enabled: %s)", async (mode, unchecked, text, enabled) => {
    const { props } = show({ detection: three() });
    if (mode === "existing") await userEvent.click(radio("Add to existing project"));
    for (const name of ["web", "api", "worker"].slice(0, unchecked)) await userEvent.click(checkbox(name));

    const button = submitNamed(text);
    if (enabled) expect(button).toBeEnabled();
    else expect(button).toBeDisabled();

    await userEvent.click(button);
    const sent = mode === "new" ? props.onCreateNew : props.onAddToExisting;
    expect(sent).toHaveBeenCalledTimes(enabled ? 1 : 0);
  });

  it("checking a service again brings back the plain text", async () => {
    show({ detection: three() });
    await userEvent.click(checkbox("api"));
    expect(submitNamed("Create project with 2 of 3 services")).toBeEnabled();
    await userEvent.click(checkbox("api"));
    expect(checkbox("api")).toBeChecked();
    expect(submitNamed("Create project")).toBeEnabled();
  });

  it.each([
    ["creates a project", "new"],
    ["adds the folder", "existing"],
  ] as const)("%s without the unchecked service", async (_, mode) => {
    const { props } = show({ detection: three() });
    if (mode === "existing") {
      await userEvent.click(radio("Add to existing project"));
      await userEvent.selectOptions(screen.getByRole("combobox", { name: "Project" }), "p2");
    }
    await userEvent.click(checkbox("api"));
    await userEvent.click(submitNamed(mode === "new" ? "Create project with 2 of 3 services" : "Add folder with 2 of 3 services"));

    const kept: DetectionResult = {
      folderLabel: "shop",
      services: [service("web", "npm run dev"), service("worker", "npm run jobs")],
      warnings: ["Missing .env file (.env.example exists)"],
    };
    if (mode === "new") expect(props.onCreateNew).toHaveBeenCalledWith(kept);
    else expect(props.onAddToExisting).toHaveBeenCalledWith("p2", kept);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps the unchecked services across a new project list, not across a new detection", async () => {
    const { rerender } = show({ detection: three() });
    await userEvent.click(checkbox("worker"));

    rerender({ projects: [project("p3", "Atlas")] });
    expect(checkbox("worker")).not.toBeChecked();
    expect(submitNamed("Create project with 2 of 3 services")).toBeEnabled();

    // The same ids in another folder's detection start checked.
    rerender({ detection: { ...three(), folderLabel: "blog" } });
    expect(checkbox("worker")).toBeChecked();
    expect(submitNamed("Create project")).toBeEnabled();
  });

  it("shows a detected port as a chip after the command, none for a service without one", () => {
    show({ detection: three() });
    const rows = within(screen.getByRole("list", { name: "Detected services" })).getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual(["webnpm run dev", "apicargo run:3333", "workernpm run jobs"]);
    expect(within(rows[1]!).getByText(":3333")).toBeInTheDocument();
  });
});
