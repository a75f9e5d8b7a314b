import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Project } from "../state/types";
import { installFakeHost } from "../testing/fakeHost";

// Every part loaded later, each stood in for by a module that records when it is loaded.
const parts = [
  ["../logs/LogPanel", "LogPanel"],
  ["../logs/AllLogsPanel", "AllLogsPanel"],
  ["../dialogs/DetectionDialog", "DetectionDialog"],
  ["../dialogs/ServiceEditDialog", "ServiceEditDialog"],
  ["../ports/PortsPanel", "PortsPanel"],
  ["../host/HostDialogs", "HostDialogs"],
] as const;
const allParts = parts.map(([, name]) => name).sort();

const shop: Project = {
  id: "p1",
  name: "Shop",
  services: [{ id: "web", name: "web", command: "npm run dev", cwd: "/shop", enabled: true }],
  createdAt: "2024-01-01T00:00:00Z",
};

let loaded: string[] = [];

/**
 * Stands in for every part; `failing` names one whose loading fails. Each path is mocked once
 * per test: a second mock of the same path may or may not replace the first.
 */
function mockParts(failing?: string) {
  for (const [path, name] of parts) {
    vi.doMock(path, () => {
      if (name === failing) throw new Error("chunk not found");
      loaded.push(name);
      return { [name]: () => null };
    });
  }
}

beforeEach(() => {
  loaded = [];
  // Fresh modules per test: the page's imports, and the prefetch's once-only flag, start anew.
  vi.resetModules();
  installFakeHost("web", { list_projects: () => [shop], list_service_states: () => [] });
});

afterEach(() => {
  for (const [path] of parts) vi.doUnmock(path);
  delete (window as Partial<Window>).requestIdleCallback;
});

async function showFirstView() {
  const { MainView } = await import("./MainView");
  render(<MainView />);
  await screen.findByRole("list", { name: "Projects" });
}

describe("the parts loaded after the first view", () => {
  it.each([
    ["where the browser reports idle moments", true],
    ["where it does not (a timer stands in)", false],
  ])("are not loaded by the first view, and all of them once idle %s", async (_, hasIdleCallback) => {
    mockParts();
    let idle: (() => void) | undefined;
    if (hasIdleCallback) {
      window.requestIdleCallback = (callback) => {
        idle = () => callback({ didTimeout: false, timeRemaining: () => 50 });
        return 1;
      };
    }
    await showFirstView();
    expect(loaded).toEqual([]);

    const { prefetchLazyParts } = await import("./lazyParts");
    prefetchLazyParts();
    // One part per idle moment (or timer), so that no single pause holds them all.
    let steps = 0;
    await waitFor(
      () => {
        if (hasIdleCallback && idle) {
          const run = idle;
          idle = undefined;
          steps++;
          run();
        }
        expect([...loaded].sort()).toEqual(allParts);
      },
      { timeout: 3000 },
    );
    if (hasIdleCallback) expect(steps).toBeGreaterThanOrEqual(allParts.length);
  });

  it("leaves the page standing when a part cannot be loaded, and says so", async () => {
    mockParts("PortsPanel");
    // React reports the caught failure on the console; the notification is what the user sees.
    vi.spyOn(console, "error").mockImplementation(() => {});
    await showFirstView();
    const { LOAD_FAILED_MESSAGE } = await import("./lazyParts");

    await userEvent.click(screen.getByRole("button", { name: "Ports" }));
    expect(await screen.findByText(LOAD_FAILED_MESSAGE)).toBeInTheDocument();
    expect(screen.getByRole("list", { name: "Projects" })).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
