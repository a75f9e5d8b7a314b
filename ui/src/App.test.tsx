import { render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { useNotificationStore } from "./state/notificationStore";
import { OUTSIDE_HOST_MESSAGE, useProjectStore } from "./state/projectStore";
import type { Project } from "./state/types";
import { deferred, installFakeHost } from "./testing/fakeHost";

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

beforeEach(() => {
  useProjectStore.setState({ projects: [], states: {}, loading: false });
  useNotificationStore.setState({ toasts: [] });
});

describe("App", () => {
  it("inside the host loads the projects once and lists them", async () => {
    const projects = deferred<Project[]>();
    const fake = installFakeHost("web", { list_projects: () => projects.promise, list_running: () => [] });
    render(<App />);
    expect(await screen.findByText("Loading projects…")).toBeInTheDocument();

    projects.resolve([project("p1", "Shop", 2), project("p2", "Blog", 1)]);
    const list = await screen.findByRole("list", { name: "Projects" });
    expect(within(list).getAllByRole("heading").map((h) => h.textContent)).toEqual(["Shop", "Blog"]);
    expect(within(list).getByText("2 services")).toBeInTheDocument();
    expect(fake.calls.filter((c) => c.name === "list_projects")).toHaveLength(1);
    expect(fake.listenerCount("service-status")).toBe(1);
  });

  it("inside the host shows the empty state for no projects", async () => {
    installFakeHost("desktop", { list_projects: () => [], list_running: () => [] });
    render(<App />);
    expect(await screen.findByText("No projects yet")).toBeInTheDocument();
    expect(screen.queryByRole("list", { name: "Projects" })).toBeNull();
  });

  it("outside the host shows the hint and the empty state, never the loading indicator", async () => {
    render(<App />);
    expect(screen.getByText("No projects yet")).toBeInTheDocument();
    expect(screen.queryByText("Loading projects…")).toBeNull();
    expect(await screen.findByRole("status")).toHaveTextContent(OUTSIDE_HOST_MESSAGE);
  });

  it("ends its subscription when it goes away", async () => {
    const fake = installFakeHost("desktop", { list_projects: () => [], list_running: () => [] });
    const { unmount } = render(<App />);
    await screen.findByText("No projects yet");
    expect(fake.listenerCount("service-status")).toBe(1);
    unmount();
    expect(fake.listenerCount("service-status")).toBe(0);
  });
});
