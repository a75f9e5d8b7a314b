import { describe, expect, it } from "vitest";
import type { LogPayload, RunState } from "../state/types";
import { ProjectHistoryWait, type ReleasedItem } from "./projectHistoryWait";

const at = (serviceId: string, second: number, line: string, stream: LogPayload["stream"] = "stdout"): LogPayload => ({
  serviceId,
  line,
  stream,
  timestamp: `2026-01-01T00:00:${String(second).padStart(2, "0")}.000000+00:00`,
});
const crashed = (serviceId: string): RunState => ({ serviceId, status: "crashed", exitCode: 1 });

/** Each released item as "service: text", ends as "service: end", skips as "service: skipped n". */
const shown = (items: ReleasedItem[]) =>
  items.map((item) =>
    "log" in item ? `${item.serviceId}: ${item.log.line}` : "end" in item ? `${item.serviceId}: end` : `${item.serviceId}: skipped ${item.skipped}`,
  );

describe("ProjectHistoryWait", () => {
  it("releases what each history lacks, all services in the order they came", () => {
    const wait = new ProjectHistoryWait(["api", "web"], 10);
    wait.line("api", at("api", 1, "api in both"));
    wait.line("web", at("web", 2, "web new"));
    wait.line("api", at("api", 3, "api new"));
    wait.end("web", crashed("web"));
    wait.line("api", at("api", 4, "api newer"));
    const histories = new Map([
      ["api", [at("api", 0, "api old"), at("api", 1, "api in both")]],
      ["web", [at("web", 0, "web old")]],
    ]);
    expect(shown(wait.release(histories))).toEqual(["web: web new", "api: api new", "web: end", "api: api newer"]);
  });

  it("gives each delivery its own place, also the same payload twice", () => {
    const wait = new ProjectHistoryWait(["api", "web"], 10);
    const blank = at("api", 1, "");
    wait.line("api", blank);
    wait.line("web", at("web", 1, "between"));
    wait.line("api", blank);
    expect(shown(wait.release(new Map()))).toEqual(["api: ", "web: between", "api: "]);
  });

  it.each([
    // The file already tells how the run ended: the end held after its lines would say it twice.
    ["the file history ends the run itself", [at("api", 1, "boom"), at("api", 1, "run ended: exited with code 1", "run")], []],
    ["the file ends the run and says no more", [at("api", 1, "boom"), at("api", 2, "run not started: port busy", "run")], []],
    // Recent lines hold no run boundaries: the end is the only word on it.
    ["the history holds no boundaries", [at("api", 1, "boom")], ["api: end"]],
    ["the file's last boundary is a start", [at("api", 1, "boom"), at("api", 2, "run started: npm start", "run")], ["api: end"]],
  ])("marks a run that ended before the view opened unless %s", (_case, history, expected) => {
    const wait = new ProjectHistoryWait(["api"], 10);
    wait.end("api", crashed("api"));
    expect(shown(wait.release(new Map([["api", history]])))).toEqual(expected);
  });

  it("matches held lines past the file's run boundaries, and keeps an end that follows a new line", () => {
    const wait = new ProjectHistoryWait(["api"], 10);
    wait.line("api", at("api", 1, "in both"));
    wait.line("api", at("api", 2, "new"));
    wait.end("api", crashed("api"));
    const history = [at("api", 0, "run started: npm start", "run"), at("api", 1, "in both"), at("api", 1, "run ended: exited with code 1", "run")];
    expect(shown(wait.release(new Map([["api", history]])))).toEqual(["api: new", "api: end"]);
  });

  it("puts each service's skipped lines first, counting what it held before the skip", () => {
    const wait = new ProjectHistoryWait(["api", "web"], 10);
    wait.line("web", at("web", 1, "web kept"));
    wait.line("api", at("api", 1, "lost a"));
    wait.line("api", at("api", 2, "lost b"));
    wait.skipped("api", 5);
    wait.line("api", at("api", 9, "after the gap"));
    expect(shown(wait.release(new Map()))).toEqual(["api: skipped 7", "web: web kept", "api: after the gap"]);
  });

  it("ignores what comes for a service it does not wait for", () => {
    const wait = new ProjectHistoryWait(["api"], 10);
    wait.line("other", at("other", 1, "stray"));
    wait.end("other", crashed("other"));
    wait.skipped("other", 3);
    expect(shown(wait.release(new Map()))).toEqual([]);
  });
});
