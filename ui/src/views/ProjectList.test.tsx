import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { memo, type ComponentProps } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../state/projectStore";
import { useUsageStore } from "../state/usageStore";
import type { Project } from "../state/types";
import { resetStore } from "../testing/stores";
import { ProjectList } from "./ProjectList";

// Counts what each status event makes React render: cards by project, rows by service.
const cardRenders = new Map<string, number>();
const rowRenders = new Map<string, number>();
const bump = (map: Map<string, number>, key: string) => map.set(key, (map.get(key) ?? 0) + 1);

vi.mock("./ProjectCard", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./ProjectCard")>();
  return {
    ...actual,
    ProjectCard: (props: ComponentProps<typeof actual.ProjectCard>) => {
      bump(cardRenders, props.project.id);
      return actual.ProjectCard(props);
    },
  };
});
vi.mock("./ServiceRow", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./ServiceRow")>();
  const Inner = actual.ServiceRow;
  return {
    ...actual,
    ServiceRow: memo((props: ComponentProps<typeof Inner>) => {
      bump(rowRenders, props.service.id);
      return <Inner {...props} />;
    }),
  };
});

const PROJECTS = 20;
const SERVICES = 10;
const projects: Project[] = Array.from({ length: PROJECTS }, (_, p) => ({
  id: `p${p}`,
  name: `Project ${p}`,
  services: Array.from({ length: SERVICES }, (_, s) => ({
    id: `p${p}-s${s}`,
    name: `service ${s}`,
    command: "npm run dev",
    cwd: `/srv/p${p}`,
    folderLabel: `p${p}/${s % 3 === 0 ? "web" : "api"}`,
    port: 3000 + s,
    enabled: true,
  })),
  createdAt: "2024-05-01T10:00:00+00:00",
}));

beforeEach(() => {
  resetStore(useProjectStore);
  resetStore(useUsageStore);
  useProjectStore.setState({ projects });
});

const total = (map: Map<string, number>) => [...map.values()].reduce((a, b) => a + b, 0);

describe("the project list", () => {
  it("shows one card per project in the stored order", () => {
    render(<ProjectList />);
    const list = screen.getByRole("list", { name: "Projects" });
    // Each card's heading holds its whole header row; it is named by the project alone.
    const headings = within(list).getAllByRole("heading");
    expect(headings).toHaveLength(projects.length);
    projects.forEach((p, i) => expect(headings[i]).toHaveAccessibleName(p.name));
  });

  it("re-renders only the card and the row of the service a status event names", () => {
    render(<ProjectList />);
    // Open every card, so that all 200 rows are drawn.
    for (const toggle of screen.getAllByRole("button", { expanded: false })) fireEvent.click(toggle);
    expect(rowRenders.size).toBe(PROJECTS * SERVICES);

    const events = [
      { serviceId: "p7-s3", status: "running", pid: 10, startedAt: "2024-05-03T11:58:30+00:00" },
      { serviceId: "p7-s3", status: "stopped" },
      { serviceId: "p19-s9", status: "crashed" },
      // An id that no project holds draws nothing.
      { serviceId: "gone", status: "running" },
    ] as const;
    const seen = [];
    for (const event of events) {
      cardRenders.clear();
      rowRenders.clear();
      act(() => useProjectStore.getState().applyServiceState({ ...event }));
      seen.push({ event: event.serviceId, cards: Object.fromEntries(cardRenders), rows: Object.fromEntries(rowRenders) });
    }
    expect(seen).toEqual([
      { event: "p7-s3", cards: { p7: 1 }, rows: { "p7-s3": 1 } },
      { event: "p7-s3", cards: { p7: 1 }, rows: { "p7-s3": 1 } },
      { event: "p19-s9", cards: { p19: 1 }, rows: { "p19-s9": 1 } },
      { event: "gone", cards: {}, rows: {} },
    ]);
    for (const { event, cards, rows } of seen) {
      console.info(
        `status event for ${event} on ${PROJECTS} projects x ${SERVICES} services: ` +
          `${total(new Map(Object.entries(cards)))} card and ${total(new Map(Object.entries(rows)))} row renders`,
      );
    }
  }, 30000);

  it("draws a usage sample in its row and its card's header, re-rendering neither card nor row", () => {
    render(<ProjectList />);
    for (const toggle of screen.getAllByRole("button", { expanded: false })) fireEvent.click(toggle);
    act(() => {
      for (const id of ["p7-s3", "p7-s4"]) {
        useProjectStore.getState().applyServiceState({ serviceId: id, status: "running", pid: 10, startedAt: "2024-05-03T11:58:30+00:00" });
      }
    });
    cardRenders.clear();
    rowRenders.clear();
    const sample = (serviceId: string, cpuPercent: number) => ({
      serviceId,
      cpuPercent,
      memoryBytes: 100_000_000,
      processes: 2,
      timestamp: "2024-05-03T12:00:00+00:00",
    });
    act(() => {
      useUsageStore.getState().addSample(sample("p7-s3", 2.5));
      useUsageStore.getState().addSample(sample("p7-s4", 1));
    });
    expect({ cards: Object.fromEntries(cardRenders), rows: Object.fromEntries(rowRenders) }).toEqual({ cards: {}, rows: {} });
    const card = screen.getByRole("heading", { name: "Project 7" });
    expect(within(card).getByText("3.5% · 200 MB")).toBeInTheDocument();
    const row = within(screen.getByRole("region", { name: "p7/web" })).getByRole("listitem", { name: "service 3" });
    expect(within(row).getByRole("img", { name: "CPU 2.5% · 100 MB · 2 processes" })).toBeInTheDocument();
  }, 30000);
});
