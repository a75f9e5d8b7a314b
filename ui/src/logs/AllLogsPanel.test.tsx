import { act, getDefaultNormalizer, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { useNotificationStore } from "../state/notificationStore";
import { useProjectStore } from "../state/projectStore";
import type { LogHistory, LogPayload } from "../state/types";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { installTerminalDom } from "../testing/terminalDom";
import type { LogSource } from "./allLogs";
import { AllLogsPanel } from "./AllLogsPanel";

beforeAll(installTerminalDom);

beforeEach(() => {
  useNotificationStore.setState({ toasts: [] });
  resetStore(useProjectStore);
});

const sources: LogSource[] = [
  { id: "svc-api", name: "api", color: "#8bc34a" },
  { id: "svc-web", name: "frontend", color: "#bd34fe" },
];
const log = (serviceId: string, second: number, line: string, stream: LogPayload["stream"] = "stdout"): LogPayload => ({
  serviceId,
  line,
  stream,
  timestamp: `2026-01-01T00:00:${String(second).padStart(2, "0")}.000000+00:00`,
});
const page = (...lines: LogPayload[]): LogHistory => ({ lines, before: null });
/** Answers get_log_history from a table of pages by service. */
const histories = (pages: Record<string, LogPayload[]>) => ({
  get_log_history: ({ serviceId }: Record<string, unknown>) => page(...(pages[serviceId as string] ?? [])),
});
const messages = () => useNotificationStore.getState().toasts.map((t) => [t.kind, t.message]);

const region = () => screen.getByRole("region", { name: "All logs · Shop" });
/** What the terminal shows, its rows run together. */
const shownText = () => region().textContent!;
// A dim line shares its cells' style with the dim separator before it: both are one piece of text.
const waitForShown = (piece: string) => waitFor(() => expect(shownText()).toContain(piece));
/** Whether every piece shows, in this order. */
function expectInOrder(pieces: string[]) {
  const text = shownText();
  const at = pieces.map((piece) => text.indexOf(piece));
  expect(at.every((position) => position >= 0), `all of ${JSON.stringify(pieces)} shown`).toBe(true);
  expect([...at].sort((a, b) => a - b)).toEqual(at);
}
const toggleOf = (name: string) => within(screen.getByRole("group", { name: "Services shown" })).getByRole("button", { name });

function renderPanel() {
  return render(<AllLogsPanel projectName="Shop" sources={sources} onClose={() => {}} />);
}

describe("the project's log view", () => {
  it("interleaves the services' histories by time, each line led by its name padded to the longest", async () => {
    installFakeHost("web", histories({
      "svc-api": [log("svc-api", 1, "api starting"), log("svc-api", 3, "listening on 4000", "stderr")],
      "svc-web": [log("svc-web", 2, "vite ready"), log("svc-web", 4, "page reloaded")],
    }));
    renderPanel();
    await screen.findByText("page reloaded");
    expectInOrder(["api      | api starting", "frontend | vite ready", "api      | listening on 4000", "frontend | page reloaded"]);
    // The name in its service's colour, padded within it.
    const asWritten = { normalizer: getDefaultNormalizer({ trim: false, collapseWhitespace: false }) };
    const colours = (name: string) => screen.getAllByText(name, asWritten).map((element) => element.style.color);
    expect(colours("api     ")).toContain("rgb(139, 195, 74)");
    expect(colours("frontend")).toContain("rgb(189, 52, 254)");
  });

  it("follows every service's live lines in the order they came, those from before the histories once, and stops once closed", async () => {
    const api = deferred<LogHistory>();
    const web = deferred<LogHistory>();
    const fake = installFakeHost("web", {
      get_log_history: ({ serviceId }) => (serviceId === "svc-api" ? api.promise : web.promise),
    });
    const { unmount } = renderPanel();
    act(() => {
      fake.emit("service-log", log("svc-api", 2, "in both"));
      fake.emit("service-log", log("svc-web", 5, "web while loading"));
      fake.emit("service-log", log("svc-api", 6, "api while loading"));
      fake.emit("service-log", log("svc-other", 6, "another project's"));
    });
    await act(async () => api.resolve(page(log("svc-api", 1, "api old"), log("svc-api", 2, "in both"))));
    // Nothing shows before every history is in: the lines must go in time order.
    expect(screen.queryByText("api old")).toBeNull();
    await act(async () => web.resolve(page(log("svc-web", 3, "web old"))));
    act(() => fake.emit("service-log", log("svc-web", 7, "web after")));

    await screen.findByText("web after");
    expectInOrder([
      "api      | api old",
      "api      | in both",
      "frontend | web old",
      "frontend | web while loading",
      "api      | api while loading",
      "frontend | web after",
    ]);
    expect(screen.getAllByText("in both")).toHaveLength(1);
    expect(screen.queryByText("another project's")).toBeNull();

    unmount();
    expect(fake.listenerCount("service-log")).toBe(0);
  });

  it("draws run boundaries and notices after the name, also where a history is only the recent lines", async () => {
    // The api crashed before the view opened; its log file says so already.
    useProjectStore.setState({
      states: {
        "svc-api": { serviceId: "svc-api", status: "crashed", exitCode: 1 },
        "svc-web": { serviceId: "svc-web", status: "crashed", exitCode: 3 },
      },
    });
    const fake = installFakeHost("web", {
      get_log_history: ({ serviceId }) => {
        if (serviceId === "svc-web") return Promise.reject(new Error("log files unreadable"));
        return page(
          log("svc-api", 1, "run started: cargo run", "run"),
          log("svc-api", 2, "boom"),
          log("svc-api", 3, "run ended: exited with code 1", "run"),
        );
      },
      get_recent_logs: () => [log("svc-web", 4, "vite ready"), log("svc-web", 5, "The log file could not be written", "notice")],
    });
    renderPanel();
    await waitForShown("— exited with code 3 —");
    act(() => fake.emit("service-status", { serviceId: "svc-api", status: "crashed", signal: "SIGTERM" }));
    await waitForShown("— ended by SIGTERM —");

    expectInOrder([
      "api      | — run started —",
      "api      | boom",
      "api      | — exited with code 1 —",
      "frontend | vite ready",
      "frontend | The log file could not be written",
      // The web's recent lines say nothing of its runs: the crash the page knows is marked.
      "frontend | — exited with code 3 —",
      "api      | — ended by SIGTERM —",
    ]);
    expect(shownText().split("— exited with code 1 —")).toHaveLength(2);
  });

  it("counts the lines the host skipped in a line of their service's", async () => {
    const fake = installFakeHost("web", histories({ "svc-api": [log("svc-api", 1, "api old")] }));
    renderPanel();
    await screen.findByText("api old");
    act(() => {
      fake.emit("service-log-skipped", { serviceId: "svc-api", count: 1204 });
      fake.emit("service-log", log("svc-api", 9, "after the gap"));
    });
    await screen.findByText("after the gap");
    expectInOrder(["api      | api old", "api      | … 1,204 lines skipped …", "api      | after the gap"]);
  });
});

describe("showing and hiding a service", () => {
  it("hides its lines, keeps those that come meanwhile, and brings them all back in their places", async () => {
    const user = userEvent.setup();
    const fake = installFakeHost("web", histories({
      "svc-api": [log("svc-api", 1, "api one"), log("svc-api", 3, "api two")],
      "svc-web": [log("svc-web", 2, "web one"), log("svc-web", 4, "web two")],
    }));
    renderPanel();
    await screen.findByText("web two");
    const api = toggleOf("api");
    expect(api).toHaveAttribute("aria-pressed", "true");

    await user.click(api);
    expect(api).toHaveAttribute("aria-pressed", "false");
    await waitFor(() => expect(screen.queryByText("api one")).toBeNull());
    act(() => {
      fake.emit("service-log", log("svc-api", 5, "api while hidden"));
      fake.emit("service-log", log("svc-web", 6, "web while api hidden"));
    });
    await screen.findByText("web while api hidden");
    expect(screen.queryByText(/^api /)).toBeNull();
    expectInOrder(["frontend | web one", "frontend | web two", "frontend | web while api hidden"]);

    await user.click(api);
    await screen.findByText("api while hidden");
    expectInOrder([
      "api      | api one",
      "frontend | web one",
      "api      | api two",
      "frontend | web two",
      "api      | api while hidden",
      "frontend | web while api hidden",
    ]);
    expect(screen.getAllByText("web two")).toHaveLength(1);
  });

  it("shows nothing of a service hidden with the others, and every service once all are shown again", async () => {
    const user = userEvent.setup();
    installFakeHost("web", histories({ "svc-api": [log("svc-api", 1, "api one")], "svc-web": [log("svc-web", 2, "web one")] }));
    renderPanel();
    await screen.findByText("web one");
    await user.click(toggleOf("api"));
    await user.click(toggleOf("frontend"));
    await waitFor(() => expect(screen.queryByText("web one")).toBeNull());
    expect(screen.queryByText("api one")).toBeNull();
    await user.click(toggleOf("frontend"));
    await user.click(toggleOf("api"));
    await screen.findByText("api one");
    expectInOrder(["api      | api one", "frontend | web one"]);
    expect(screen.getAllByText("web one")).toHaveLength(1);
  });

  it("searches the lines shown only", async () => {
    const user = userEvent.setup();
    installFakeHost("web", histories({
      "svc-api": [log("svc-api", 1, "api needle")],
      "svc-web": [log("svc-web", 2, "web needle"), log("svc-web", 3, "another needle")],
    }));
    renderPanel();
    await screen.findByText("another needle");
    await user.click(screen.getByRole("button", { name: "Search logs" }));
    const field = screen.getByRole("searchbox", { name: "Search logs" });
    await user.type(field, "needle");
    expect(field).toHaveAccessibleDescription("1 of 3");
    await user.click(toggleOf("frontend"));
    await waitFor(() => expect(field).toHaveAccessibleDescription("1 of 1"));
  });
});

describe("the panel's buttons", () => {
  const history = histories({
    "svc-api": [log("svc-api", 1, "\x1b[32mapi\x1b[39m ready"), log("svc-api", 3, "run ended: stopped", "run")],
    "svc-web": [log("svc-web", 2, "web one", "stderr")],
  });

  it("copies the shown services' histories as plain name | text lines", async () => {
    const user = userEvent.setup();
    const fake = installFakeHost("desktop", { ...history, host_write_clipboard: () => null });
    renderPanel();
    await screen.findByText("web one");
    await user.click(screen.getByRole("button", { name: "Copy logs" }));
    await waitFor(() => expect(messages()).toEqual([["success", "Copied 3 log lines"]]));

    await user.click(toggleOf("frontend"));
    await user.click(screen.getByRole("button", { name: "Copy logs" }));
    await waitFor(() => expect(messages()).toContainEqual(["success", "Copied 2 log lines"]));
    expect(fake.calls.filter((c) => c.name === "host_write_clipboard").map((c) => c.args?.text)).toEqual([
      "api | api ready\nfrontend | web one\napi | — stopped —",
      "api | api ready\napi | — stopped —",
    ]);
  });

  it("saves the same lines to a file named after the project", async () => {
    const user = userEvent.setup();
    const fake = installFakeHost("desktop", { ...history, host_save_file: () => "/home/me/shop.log" });
    renderPanel();
    await user.click(screen.getByRole("button", { name: "Save logs" }));
    await waitFor(() => expect(messages()).toEqual([["success", "Saved 3 log lines"]]));
    expect(fake.calls.filter((c) => c.name === "host_save_file").map((c) => c.args)).toEqual([
      { suggestedName: expect.stringMatching(/^Shop-all-\d{8}-\d{6}\.log$/), text: "api | api ready\nfrontend | web one\napi | — stopped —" },
    ]);
  });

  it.each([
    ["no lines yet", histories({}), ["info", "No logs to copy yet"]],
    [
      "a history that cannot be had at all",
      { get_log_history: () => Promise.reject(new Error("no files")), get_recent_logs: () => Promise.reject(new Error("connection closed")) },
      ["error", "Failed to copy: connection closed"],
    ],
  ])("copy with %s says so", async (_case, handlers, expected) => {
    const user = userEvent.setup();
    installFakeHost("desktop", handlers);
    renderPanel();
    await user.click(screen.getByRole("button", { name: "Copy logs" }));
    await waitFor(() => expect(messages()).toEqual([expected]));
  });

  it("clears the view for good, hidden lines too, and goes on with new lines", async () => {
    const user = userEvent.setup();
    const fake = installFakeHost("web", history);
    renderPanel();
    await screen.findByText("web one");
    await user.click(toggleOf("api"));
    await user.click(screen.getByRole("button", { name: "Clear logs" }));
    await waitFor(() => expect(screen.queryByText("web one")).toBeNull());
    await user.click(toggleOf("api"));
    act(() => fake.emit("service-log", log("svc-api", 9, "fresh")));
    await screen.findByText("fresh");
    expect(screen.queryByText(/ready$/)).toBeNull();
    expect(screen.queryByText("web one")).toBeNull();
  });
});
