import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { useNotificationStore } from "../state/notificationStore";
import { useProjectStore } from "../state/projectStore";
import type { LogPayload, RunState, Service } from "../state/types";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { installTerminalDom } from "../testing/terminalDom";
import { LogPanel } from "./LogPanel";

beforeAll(installTerminalDom);

beforeEach(() => {
  useNotificationStore.setState({ toasts: [] });
  resetStore(useProjectStore);
});

const service: Service = { id: "svc-api", name: "api", command: "npm run dev -- --port 4000", cwd: "/srv/api", enabled: true };
const log = (line: string, stream: LogPayload["stream"] = "stdout", serviceId = service.id): LogPayload => ({
  serviceId,
  line,
  stream,
  timestamp: "2026-01-01T00:00:00.000000+00:00",
});
const messages = () => useNotificationStore.getState().toasts.map((t) => [t.kind, t.message]);

/** "#rrggbb" or "rgb(r, g, b)" as numbers; an empty or unknown colour fails the test. */
function rgb(colour: string): [number, number, number] {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  const parts = hex ? hex.slice(1).map((h) => parseInt(h, 16)) : /^rgb\((\d+), (\d+), (\d+)\)$/.exec(colour)?.slice(1).map(Number);
  if (!parts) throw new Error(`not a colour: "${colour}"`);
  return parts as [number, number, number];
}

/** WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black and white). */
function contrast(a: [number, number, number], b: [number, number, number]): number {
  const luminance = (c: [number, number, number]) => {
    const [r, g, b] = c.map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light! + 0.05) / (dark! + 0.05);
}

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

  it.each<[string, RunState, string | null]>([
    ["a crash, as a reloaded page has it from the core", { serviceId: service.id, status: "crashed", exitCode: 101 }, "— exited with code 101 —"],
    ["a run that ended by itself", { serviceId: service.id, status: "stopped", exitCode: 0 }, "— exited with code 0 —"],
    ["a crash waiting for its restart", { serviceId: service.id, status: "crashed", signal: "SIGABRT", restartAt: "2026-01-01T00:00:09Z", restartLimit: 5 }, "— ended by SIGABRT —"],
    ["a start the core refused", { serviceId: service.id, status: "crashed", notStarted: "Port 4000 is already in use" }, "— not started: Port 4000 is already in use —"],
    ["a service its dependency let down", { serviceId: service.id, status: "blocked", blockedBy: "db", reason: "db crashed" }, "— blocked: db crashed —"],
    // A bare "stopped" may be the page's own, for a service that never ran: nothing to mark.
    ["a stop", { serviceId: service.id, status: "stopped" }, null],
    ["a run still going", { serviceId: service.id, status: "running", pid: 4, startedAt: "t" }, null],
    ["a wait for its dependencies", { serviceId: service.id, status: "waiting", waitingFor: ["db"] }, null],
  ])("opened after %s, marks how it ended after its lines", async (_, state, line) => {
    installFakeHost("web", { get_recent_logs: () => [log("first line"), log("last line")] });
    useProjectStore.setState({ states: { [service.id]: state } });
    render(<LogPanel service={service} onClose={() => {}} />);
    await screen.findByText("last line");
    const text = () => screen.getByRole("region", { name: "Logs · api" }).textContent!;
    if (line === null) {
      expect(text()).not.toContain("— ");
      return;
    }
    await screen.findByText(line);
    expect(screen.getAllByText(/^— /)).toHaveLength(1);
    expect(text().indexOf("last line")).toBeLessThan(text().indexOf(line));
  });

  it("writes why a start was refused where it was refused, once, and nothing for another service's", async () => {
    installFakeHost("web", {
      get_recent_logs: () => [log("earlier run")],
      start_service: () => Promise.reject(new Error("Port 4000 is already in use by node (pid 41)")),
    });
    render(<LogPanel service={service} onClose={() => {}} />);
    await screen.findByText("earlier run");
    await act(async () => {
      await useProjectStore.getState().startService({ ...service, id: "svc-web", name: "web" });
      await useProjectStore.getState().startService(service);
    });
    const line = await screen.findByText("— not started: Port 4000 is already in use by node (pid 41) —");
    expect(line).toBeInTheDocument();
    expect(screen.getAllByText(/^— /)).toHaveLength(1);
    const text = screen.getByRole("region", { name: "Logs · api" }).textContent!;
    expect(text.indexOf("earlier run")).toBeLessThan(text.indexOf("— not started"));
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

describe("searching the log panel", () => {
  // "needle" four times without regard to case, three times as written; "needed" once more.
  const haystack = ["first needle here", "Needle in caps", "second needle", "the hay needed", "third needle"];

  async function searchable(kind: "web" | "desktop" = "web") {
    const fake = installFakeHost(kind, { get_recent_logs: () => haystack.map((line) => log(line)) });
    const onClose = vi.fn();
    render(<LogPanel service={service} onClose={onClose} />);
    await screen.findByText("third needle");
    return { fake, onClose, region: screen.getByRole("region", { name: "Logs · api" }) };
  }

  async function openBar(user: ReturnType<typeof userEvent.setup>) {
    await user.click(screen.getByRole("button", { name: "Search logs" }));
    const field = screen.getByRole("searchbox", { name: "Search logs" });
    expect(field).toHaveFocus();
    return field;
  }

  it("counts the matches, moves through them both ways with wrap-around", async () => {
    const user = userEvent.setup();
    await searchable();
    const field = await openBar(user);
    await user.type(field, "needle");
    expect(field).toHaveAccessibleDescription("1 of 4");

    // Keys go to the field, clicks to the bar's buttons; each step from where the last one left.
    const steps: [kind: "key" | "click", what: string, expected: string][] = [
      ["key", "{Enter}", "2 of 4"],
      ["click", "Next match", "3 of 4"],
      ["key", "{Enter}", "4 of 4"],
      ["key", "{Enter}", "1 of 4"],
      ["key", "{Shift>}{Enter}{/Shift}", "4 of 4"],
      ["click", "Previous match", "3 of 4"],
      ["click", "Previous match", "2 of 4"],
    ];
    for (const [kind, what, expected] of steps) {
      if (kind === "key") {
        await user.click(field);
        await user.keyboard(what);
      } else {
        await user.click(screen.getByRole("button", { name: what }));
      }
      expect(field, `after ${what}`).toHaveAccessibleDescription(expected);
    }
  });

  it.each([
    { typed: "needle", caseSensitive: false, regex: false, count: "1 of 4" },
    { typed: "needle", caseSensitive: true, regex: false, count: "1 of 3" },
    { typed: "need(le|ed)", caseSensitive: false, regex: true, count: "1 of 5" },
    { typed: "need(le|ed)", caseSensitive: true, regex: true, count: "1 of 4" },
    { typed: "need(le|ed)", caseSensitive: false, regex: false, count: "No matches" },
    { typed: "need(le", caseSensitive: false, regex: true, count: "Invalid pattern" },
  ])("$typed with match case $caseSensitive and regex $regex: $count", async ({ typed, caseSensitive, regex, count }) => {
    const user = userEvent.setup();
    await searchable();
    const field = await openBar(user);
    await user.type(field, typed);
    if (caseSensitive) await user.click(screen.getByRole("button", { name: "Match case" }));
    if (regex) await user.click(screen.getByRole("button", { name: "Regular expression" }));
    expect(screen.getByRole("button", { name: "Match case" })).toHaveAttribute("aria-pressed", String(caseSensitive));
    expect(screen.getByRole("button", { name: "Regular expression" })).toHaveAttribute("aria-pressed", String(regex));
    expect(field).toHaveAccessibleDescription(count);
    expect(field).toHaveAttribute("aria-invalid", String(count === "Invalid pattern"));
  });

  it("keeps the count current as new lines arrive", async () => {
    const user = userEvent.setup();
    const { fake } = await searchable();
    const field = await openBar(user);
    await user.type(field, "needle");
    expect(field).toHaveAccessibleDescription("1 of 4");
    act(() => {
      fake.emit("service-log", log("a late needle"));
      fake.emit("service-log", log("needle again"));
    });
    await waitFor(() => expect(field).toHaveAccessibleDescription("1 of 6"));
  });

  it("keeps the text of every match readable whatever its line's colour, the current match apart from the rest", async () => {
    // Text colours as the page sees them, written as true colours so each cell carries its own:
    // the terminal's red, the highlights' own ambers, black, white, grey, yellow.
    const colours = ["#cd3131", "#78350f", "#fbbf24", "#000000", "#ffffff", "#808080", "#e5e510"];
    const lines = colours.map((hex, i) => {
      const [r, g, b] = rgb(hex);
      return log(`\x1b[38;2;${r};${g};${b}mline ${i}: x\x1b[0m`);
    });
    installFakeHost("web", { get_recent_logs: () => lines });
    render(<LogPanel service={service} onClose={() => {}} />);
    const region = screen.getByRole("region", { name: "Logs · api" });
    await within(region).findByText(`line ${colours.length - 1}: x`);
    const user = userEvent.setup();
    const field = await openBar(user);
    await user.type(field, "x");

    // Each match is one cell, drawn apart from its line's other text; its background is the
    // highlight's, its text colour the terminal's choice.
    const expectReadable = async (current: number) =>
      waitFor(() => {
        const cells = within(region).getAllByText("x");
        expect(cells).toHaveLength(colours.length);
        const drawn = cells.map((cell) => ({ text: rgb(cell.style.color), background: rgb(cell.style.backgroundColor) }));
        for (const [i, { text, background }] of drawn.entries()) {
          expect(contrast(text, background), `line ${i} with line ${current} current`).toBeGreaterThanOrEqual(4.5);
        }
        const backgrounds = drawn.map(({ background }) => background.join());
        const others = backgrounds.filter((_, i) => i !== current);
        expect(new Set(others).size).toBe(1);
        expect(others).not.toContain(backgrounds[current]);
      });

    await expectReadable(0);
    for (let current = 1; current < colours.length; current++) {
      await user.keyboard("{Enter}");
      await expectReadable(current);
    }
    await user.keyboard("{Shift>}{Enter}{/Shift}");
    await expectReadable(colours.length - 2);
  });

  it("opens with Ctrl+F from inside the panel; Escape closes the bar only, a second Escape leaves the panel alone", async () => {
    const user = userEvent.setup();
    const { onClose, region } = await searchable();
    const terminalInput = within(region).getByRole("textbox", { name: "Terminal input" });
    terminalInput.focus();
    await user.keyboard("{Control>}f{/Control}");
    const field = screen.getByRole("searchbox", { name: "Search logs" });
    expect(field).toHaveFocus();
    await user.type(field, "needle");

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("searchbox", { name: "Search logs" })).toBeNull();
    expect(terminalInput).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.getByRole("region", { name: "Logs · api" })).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();

    // Opened again, it starts empty.
    await user.keyboard("{Control>}f{/Control}");
    expect(screen.getByRole("searchbox", { name: "Search logs" })).toHaveValue("");
  });
});

describe("saving the logs", () => {
  // Another project has a service of the same name: the file is named after the panel's own.
  beforeEach(() => {
    const other: Service = { ...service, id: "svc-blog-api", cwd: "/srv/blog" };
    useProjectStore.setState({
      projects: [
        { id: "p-blog", name: "Blog", services: [other], createdAt: "2026-01-01T00:00:00Z" },
        { id: "p-shop", name: "Shop", services: [service], createdAt: "2026-01-01T00:00:00Z" },
      ],
    });
  });
  const savedAs = /^Shop-api-\d{8}-\d{6}\.log$/;

  it("asks the window where to save and writes the history as Copy does", async () => {
    const user = userEvent.setup();
    const fake = installFakeHost("desktop", {
      get_recent_logs: () => [log("first"), log("second", "stderr"), log("third")],
      host_save_file: () => "/home/me/api.log",
    });
    render(<LogPanel service={service} onClose={() => {}} />);
    await user.click(screen.getByRole("button", { name: "Save logs" }));
    await waitFor(() => expect(messages()).toEqual([["success", "Saved 3 log lines"]]));
    const saves = fake.calls.filter((c) => c.name === "host_save_file");
    expect(saves).toHaveLength(1);
    expect(saves[0]!.args).toEqual({ suggestedName: expect.stringMatching(savedAs), text: "first\nsecond\nthird" });
  });

  it("saves plain text while Copy still gives the lines with their colour codes", async () => {
    const user = userEvent.setup();
    const coloured = [
      "\x1b[32m✓\x1b[39m ready in \x1b[1m300\x1b[22m ms",
      "\x1b]8;;http://localhost:5173\x07http://localhost:5173\x1b]8;;\x07",
      "\x1b(B\x1b[1;38;5;208mwarn\x1b[0m: slow",
    ];
    const fake = installFakeHost("desktop", {
      get_recent_logs: () => coloured.map((line) => log(line)),
      host_save_file: () => "/home/me/shop.log",
      host_write_clipboard: () => null,
    });
    render(<LogPanel service={service} onClose={() => {}} />);

    await user.click(screen.getByRole("button", { name: "Save logs" }));
    await waitFor(() => expect(messages()).toEqual([["success", "Saved 3 log lines"]]));
    await user.click(screen.getByRole("button", { name: "Copy logs" }));
    await waitFor(() => expect(messages()).toContainEqual(["success", "Copied 3 log lines"]));

    const sent = (name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args?.text);
    expect(sent("host_save_file")).toEqual(["✓ ready in 300 ms\nhttp://localhost:5173\nwarn: slow"]);
    expect(sent("host_write_clipboard")).toEqual([coloured.join("\n")]);
  });

  it("downloads the file in the browser instead of asking the host", async () => {
    const user = userEvent.setup();
    const fake = installFakeHost("web", { get_recent_logs: () => [log("only line")] });
    const blobs: Blob[] = [];
    const downloads: { name: string; href: string }[] = [];
    // jsdom has no object URLs.
    const { createObjectURL, revokeObjectURL } = URL;
    onTestFinished(() => {
      Object.assign(URL, { createObjectURL, revokeObjectURL });
    });
    URL.createObjectURL = (blob: Blob | MediaSource) => (blobs.push(blob as Blob), `blob:corvel/${blobs.length}`);
    URL.revokeObjectURL = () => {};
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      downloads.push({ name: this.download, href: this.href });
    });
    render(<LogPanel service={service} onClose={() => {}} />);

    await user.click(screen.getByRole("button", { name: "Save logs" }));
    await waitFor(() => expect(messages()).toEqual([["success", "Saved 1 log line"]]));
    expect(downloads).toEqual([{ name: expect.stringMatching(savedAs), href: "blob:corvel/1" }]);
    expect(await blobs[0]!.text()).toBe("only line");
    expect(fake.calls.map((c) => c.name)).not.toContain("host_save_file");
  });

  it("says nothing when the dialog was cancelled", async () => {
    const user = userEvent.setup();
    const answer = deferred<string | null>();
    const fake = installFakeHost("desktop", { get_recent_logs: () => [log("a")], host_save_file: () => answer.promise });
    render(<LogPanel service={service} onClose={() => {}} />);
    await user.click(screen.getByRole("button", { name: "Save logs" }));
    await waitFor(() => expect(fake.calls.map((c) => c.name)).toContain("host_save_file"));
    await act(async () => answer.resolve(null));
    await new Promise((r) => setTimeout(r, 0));
    expect(messages()).toEqual([]);
  });

  it.each([
    ["no lines yet", { get_recent_logs: () => [] }, ["info", "No logs to save yet"]],
    [
      "the host refusing",
      {
        get_recent_logs: () => [log("a")],
        host_save_file: () => Promise.reject(new Error("host service host_save_file is not available here")),
      },
      ["error", "Failed to save: host service host_save_file is not available here"],
    ],
    [
      "the history request failing",
      { get_recent_logs: () => Promise.reject(new Error("connection closed")) },
      ["error", "Failed to save: connection closed"],
    ],
  ])("save with %s says so", async (_case, handlers, expected) => {
    const user = userEvent.setup();
    installFakeHost("desktop", handlers);
    render(<LogPanel service={service} onClose={() => {}} />);
    await user.click(screen.getByRole("button", { name: "Save logs" }));
    await waitFor(() => expect(messages()).toEqual([expected]));
  });
});

describe("LogPanel with the service's log files", () => {
  const at = (second: number) => `2026-01-01T00:00:${String(second).padStart(2, "0")}.000+00:00`;
  const file = (line: string, second: number, stream: LogPayload["stream"] = "stdout"): LogPayload => ({
    serviceId: service.id,
    line,
    stream,
    timestamp: at(second),
  });
  const region = () => screen.getByRole("region", { name: "Logs · api" });
  const before = (a: string, b: string) => {
    const text = region().textContent!;
    expect(text.indexOf(a)).toBeGreaterThanOrEqual(0);
    expect(text.indexOf(a)).toBeLessThan(text.indexOf(b));
  };
  const lastRun = [
    file("run started: npm run dev -- --port 4000", 1, "run"),
    file("listening", 2),
    file("TypeError: boom", 3, "stderr"),
    file("run ended: exited with code 1", 4, "run"),
  ];

  it("shows a run from before the program started again under a dim line, with its start and its end once", async () => {
    installFakeHost("web", { get_recent_logs: () => [], get_log_history: () => ({ lines: lastRun, before: null }) });
    // What the core tells of a service that has not run since: the end its file keeps.
    useProjectStore.setState({ states: { [service.id]: { serviceId: service.id, status: "crashed", exitCode: 1 } } });
    render(<LogPanel service={service} onClose={() => {}} />);
    await screen.findByText("— exited with code 1 —");
    before("— from an earlier run —", "— run started —");
    before("— run started —", "listening");
    before("TypeError: boom", "— exited with code 1 —");
    expect(screen.getAllByText(/^— /)).toHaveLength(3);
    expect(screen.queryByRole("button", { name: "Load earlier lines" })).toBeNull();
  });

  it("takes the recent lines instead when the files miss the newest of them, and then says nothing of earlier runs", async () => {
    const notice = file("Log file could not be written: No space left on device (os error 28)", 5, "notice");
    installFakeHost("web", {
      get_recent_logs: () => [file("listening", 2), notice],
      get_log_history: () => ({ lines: lastRun.slice(0, 2), before: "8:1:t" }),
    });
    render(<LogPanel service={service} onClose={() => {}} />);
    await screen.findByText(notice.line);
    expect(screen.queryByText("— run started —")).toBeNull();
    expect(screen.queryByText("— from an earlier run —")).toBeNull();
    expect(screen.queryByRole("button", { name: "Load earlier lines" })).toBeNull();
  });

  it("loads the page before the first one from where it ended, above the lines shown, until none is left", async () => {
    const user = userEvent.setup();
    const earlier = Array.from({ length: 5 }, (_, i) => file(`old ${i + 1}`, 10 + i));
    const fake = installFakeHost("web", {
      get_recent_logs: () => [file("new 1", 20)],
      get_log_history: (args) =>
        args.before === "120:7:t" ? { lines: earlier, before: null } : { lines: [file("new 1", 20)], before: "120:7:t" },
    });
    render(<LogPanel service={service} onClose={() => {}} />);
    await screen.findByText("new 1");
    await user.click(await screen.findByRole("button", { name: "Load earlier lines" }));
    await screen.findByText("old 5");
    expect(fake.calls.filter((c) => c.name === "get_log_history").map((c) => c.args)).toEqual([
      { serviceId: service.id },
      { serviceId: service.id, before: "120:7:t" },
    ]);
    before("old 1", "old 5");
    before("old 5", "new 1");
    expect(screen.getAllByText("new 1")).toHaveLength(1);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Load earlier lines" })).toBeNull());
    // Live lines still follow at the end.
    act(() => fake.emit("service-log", file("new 2", 21)));
    await screen.findByText("new 2");
    before("new 1", "new 2");
  });

  it.each([
    ["kept when the question is declined", false, true],
    ["deleted, with the view, when it is confirmed", true, false],
  ])("the log is %s", async (_, confirmed, kept) => {
    const user = userEvent.setup();
    const fake = installFakeHost("desktop", {
      get_recent_logs: () => [file("listening", 2)],
      get_log_history: () => ({ lines: lastRun, before: null }),
      host_confirm: () => confirmed,
      clear_log: () => null,
    });
    render(<LogPanel service={service} onClose={() => {}} />);
    await screen.findByText("listening");
    await user.click(screen.getByRole("button", { name: "Clear log" }));
    const asked = fake.calls.find((c) => c.name === "host_confirm");
    expect(asked?.args).toMatchObject({ title: "Clear log", okLabel: "Clear" });
    expect(String(asked?.args?.message)).toContain('"api"');
    await waitFor(() => expect(fake.calls.some((c) => c.name === "clear_log")).toBe(confirmed));
    if (kept) {
      expect(screen.getByText("listening")).toBeInTheDocument();
    } else {
      expect(fake.calls.find((c) => c.name === "clear_log")?.args).toEqual({ serviceId: service.id });
      await waitFor(() => expect(screen.queryByText("listening")).toBeNull());
    }
  });
});
