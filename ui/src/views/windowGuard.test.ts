import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopWindow } from "../host/services";
import { useMainViewStore } from "../state/mainViewStore";
import { useProjectStore } from "../state/projectStore";
import type { ServiceState } from "../state/types";
import { deferred, installFakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { handleCloseRequest, quitConfirmation, startsWindowDrag } from "./windowGuard";

const state = (serviceId: string, status: ServiceState["status"]): ServiceState => ({ serviceId, status });

function fakeWindow() {
  const close = vi.fn(async () => {});
  const window: DesktopWindow = {
    setCloseGuard: async () => {},
    onCloseRequested: () => () => {},
    close,
    startDrag: async () => {},
    onDragDrop: () => () => {},
  };
  return { window, close };
}

beforeEach(() => {
  resetStore(useProjectStore);
  resetStore(useMainViewStore);
});

describe("quitConfirmation", () => {
  it.each([
    [1, "1 service currently running will be stopped before Corvel quits."],
    [2, "2 services currently running will be stopped before Corvel quits."],
    [0, "0 services currently running will be stopped before Corvel quits."],
  ])("speaks of %i active services", (n, message) => {
    expect(quitConfirmation(n)).toEqual({ title: "Quit Corvel?", message, okLabel: "Stop & Quit", cancelLabel: "Cancel" });
  });
});

describe("a close request", () => {
  it("closes at once when nothing is running or starting", async () => {
    useProjectStore.setState({ states: { a: state("a", "stopped"), b: state("b", "crashed") } });
    const { window, close } = fakeWindow();
    const confirm = vi.fn(async () => true);
    await handleCloseRequest(window, confirm);
    expect(confirm).not.toHaveBeenCalled();
    expect(close).toHaveBeenCalledOnce();
  });

  it("asks for a service waiting for its restart, and cancels the restart before closing", async () => {
    const fake = installFakeHost("desktop", { stop_service: () => null });
    useProjectStore.setState({
      states: {
        a: { serviceId: "a", status: "crashed", exitCode: 1, restartAt: "2024-01-01T00:00:05+00:00", restarts: 0 },
        b: { serviceId: "b", status: "crashed", exitCode: 1, restarts: 5 },
      },
    });
    const { window, close } = fakeWindow();
    const confirm = vi.fn(async () => true);
    await handleCloseRequest(window, confirm);
    expect(confirm).toHaveBeenCalledExactlyOnceWith(quitConfirmation(1));
    expect(fake.calls).toEqual([{ name: "stop_service", args: { serviceId: "a" } }]);
    expect(close).toHaveBeenCalledOnce();
  });

  it("on cancel stops nothing and keeps the window", async () => {
    const fake = installFakeHost("desktop", { stop_service: () => null });
    useProjectStore.setState({ states: { a: state("a", "running") } });
    const { window, close } = fakeWindow();
    await handleCloseRequest(window, async () => false);
    expect(close).not.toHaveBeenCalled();
    expect(fake.calls).toEqual([]);
    expect(useMainViewStore.getState().quitConfirmed).toBe(false);
  });

  it("on confirm stops every active service together, closes once all settled, and lets the next request pass", async () => {
    const answers = { a: deferred<null>(), b: deferred<null>() };
    const fake = installFakeHost("desktop", {
      stop_service: (args) => answers[args.serviceId as "a" | "b"].promise,
    });
    useProjectStore.setState({
      states: { a: state("a", "running"), b: state("b", "starting"), c: state("c", "stopped") },
    });
    const { window, close } = fakeWindow();
    const asked: string[] = [];
    const done = handleCloseRequest(window, async (options) => {
      asked.push(options.message);
      return true;
    });
    await vi.waitFor(() => expect(fake.calls.length).toBe(2));
    expect(asked).toEqual(["2 services currently running will be stopped before Corvel quits."]);
    expect(fake.calls.map((c) => c.args)).toEqual([{ serviceId: "a" }, { serviceId: "b" }]);
    answers.a.resolve(null);
    await Promise.resolve();
    expect(close).not.toHaveBeenCalled();
    answers.b.reject(new Error("poisoned lock: another task failed inside"));
    await done;
    expect(close).toHaveBeenCalledOnce();

    // The window's second request passes without asking again, whatever still runs.
    const confirm = vi.fn(async () => false);
    await handleCloseRequest(window, confirm);
    expect(confirm).not.toHaveBeenCalled();
    expect(close).toHaveBeenCalledTimes(2);
  });
});

describe("startsWindowDrag", () => {
  const page = () => {
    document.body.innerHTML = `<main><p id="text">x</p><button id="b"><svg id="icon"></svg></button>
      <a id="a" href="#">l</a><input id="i"><label id="l">L</label><div role="button" id="r">r</div>
      <div data-card-header><span id="row">between the toggle and the pencil</span></div>
      <div class="log-view"><span id="log">line</span></div><select id="s"></select><textarea id="t"></textarea></main>`;
    return (id: string) => document.getElementById(id);
  };

  it("starts on empty page parts with exactly the primary button", () => {
    const el = page();
    expect(startsWindowDrag({ buttons: 1, target: el("text") })).toBe(true);
    expect(startsWindowDrag({ buttons: 3, target: el("text") })).toBe(false);
    expect(startsWindowDrag({ buttons: 2, target: el("text") })).toBe(false);
  });

  it.each(["b", "icon", "a", "i", "l", "r", "row", "log", "s", "t"])("never from #%s", (id) => {
    expect(startsWindowDrag({ buttons: 1, target: page()(id) })).toBe(false);
  });
});

describe("a second close request while the question is open", () => {
  it("asks nothing more and stops nothing twice", async () => {
    const fake = installFakeHost("desktop", { stop_service: () => null });
    useProjectStore.setState({ states: { a: state("a", "running") } });
    const { window, close } = fakeWindow();
    const answer = deferred<boolean>();
    const confirm = vi.fn(() => answer.promise);
    const first = handleCloseRequest(window, confirm);
    await handleCloseRequest(window, confirm);
    expect(confirm).toHaveBeenCalledOnce();
    answer.resolve(true);
    await first;
    expect(fake.calls.filter((c) => c.name === "stop_service")).toHaveLength(1);
    expect(close).toHaveBeenCalledOnce();
  });

  it("is asked again once a store reset has dropped a question left unanswered", async () => {
    useProjectStore.setState({ states: { a: state("a", "running") } });
    const { window, close } = fakeWindow();
    void handleCloseRequest(window, () => new Promise<boolean>(() => {}));
    resetStore(useMainViewStore);
    const confirm = vi.fn(async () => false);
    await handleCloseRequest(window, confirm);
    expect(confirm).toHaveBeenCalledOnce();
    expect(close).not.toHaveBeenCalled();
  });
});
