// Services as real projects run them: how a run ended, in the log view and on its row, also
// after a reload; colour and output that arrive as the service writes them; a stop that leaves
// nothing of the service behind, and says so only once it is done.

import type { Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { expect, oneProjectStore, test } from "./corvel";

const PROJECT = "Harbour Shop";

const store = (services: { name: string; command: string }[]) =>
  oneProjectStore(PROJECT, services, "5e2a9c1d-0000-4000-8000-0000000002");

const row = (page: Page, name: string) => page.getByRole("listitem", { name });
const panel = (page: Page, name: string) => page.getByRole("region", { name: `Logs · ${name}` });

async function open(page: Page, url: string) {
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(url);
  await page.getByText(PROJECT, { exact: true }).click();
}

async function start(page: Page, name: string) {
  await row(page, name).getByRole("button", { name: "Start service" }).click();
}

async function viewLogs(page: Page, name: string) {
  await row(page, name).getByRole("button", { name: "View logs" }).click();
  await expect(panel(page, name)).toBeVisible();
  return panel(page, name);
}

/** The state letter of a process from /proc (R, S, Z, ...), or null once it is gone. */
function processState(pid: number): string | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3);
  } catch {
    return null;
  }
}

const colourOf = (text: ReturnType<Page["getByText"]>) => text.evaluate((el) => getComputedStyle(el).color);

test.describe("runs as they end", () => {
  test("the log view marks where each run ended, and a crashed row says why", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      store([
        { name: "api", command: "sleep 0.5; echo 'listening on 4000'; sleep 0.1; echo 'TypeError: boom' >&2; exit 3" },
        { name: "worker", command: "sleep 0.5; echo 'worker up'; kill -SEGV $$" },
        { name: "web", command: "echo 'web ready'; exec sleep 60" },
      ]),
    );
    await open(page, corvel.url);

    const api = await viewLogs(page, "api");
    await start(page, "api");
    await expect(api.getByText("— exited with code 3 —", { exact: true })).toBeVisible();
    await expect(row(page, "api")).toContainText("Crashed");
    await expect(row(page, "api")).toHaveAttribute("title", "Exited with code 3");
    // The end line comes after the run's last lines and is dim.
    const text = (await api.textContent())!;
    expect(text.indexOf("TypeError: boom")).toBeLessThan(text.indexOf("— exited with code 3 —"));
    const dim = (await colourOf(api.getByText("— exited with code 3 —", { exact: true }))).match(/[\d.]+/g)!.map(Number);
    expect(dim[3]).toBeLessThan(1);
    await page.screenshot({ path: test.info().outputPath("crashed-run-log.png") });

    // The page's own line: never in the core's history, so never copied.
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: corvel.origin });
    await api.getByRole("button", { name: "Copy logs" }).click();
    await expect(page.getByRole("status")).toHaveText("Copied 2 log lines");
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("listening on 4000\nTypeError: boom");

    const worker = await viewLogs(page, "worker");
    await start(page, "worker");
    await expect(worker.getByText("— ended by SIGSEGV —", { exact: true })).toBeVisible();
    await expect(row(page, "worker")).toHaveAttribute("title", "Ended by SIGSEGV");

    const web = await viewLogs(page, "web");
    await start(page, "web");
    await expect(web.getByText("web ready", { exact: true })).toBeVisible();
    await row(page, "web").getByRole("button", { name: "Stop service" }).click();
    await expect(web.getByText("— stopped —", { exact: true })).toBeVisible();
    await expect(row(page, "web")).toContainText("Stopped");
    await expect(row(page, "web")).not.toHaveAttribute("title");
  });

  test("a stop waits for a process that ignores SIGTERM and ends it", async ({ page, startCorvel }) => {
    // A dev server behind a watcher: the server traps SIGTERM, as some do while they clean up.
    const corvel = await startCorvel(
      store([
        {
          name: "api",
          command: "sh -c 'trap \"\" TERM; echo server $$ up; while :; do sleep 0.1; done' & wait",
        },
      ]),
    );
    await open(page, corvel.url);
    const api = await viewLogs(page, "api");
    await start(page, "api");
    const up = api.getByText(/^server \d+ up$/);
    await expect(up).toBeVisible();
    const pid = Number((await up.textContent())!.match(/\d+/)![0]);

    await row(page, "api").getByRole("button", { name: "Stop service" }).click();
    await expect(api.getByText("— stopped —", { exact: true })).toBeVisible({ timeout: 15_000 });
    await expect(row(page, "api")).toContainText("Stopped");
    const alive = await page.evaluate(
      async () => (await window.__CORVEL_HOST__!.invoke("list_running", {})) as unknown[],
    );
    expect(alive).toEqual([]);
    // Gone when the core said so, not merely orphaned. An ended process may stay a zombie where
    // nobody reaps orphans: that counts as gone.
    expect(processState(pid) ?? "gone").not.toMatch(/^[RSDT]$/);
  });
});

test.describe("a stop that takes its time", () => {
  test("a service that ignores SIGTERM reads Stopping…, takes no click, and then Stopped", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      store([{ name: "stubborn", command: "trap '' TERM; echo up; while :; do sleep 1; done" }]),
    );
    await open(page, corvel.url);
    const logs = await viewLogs(page, "stubborn");
    const stubborn = row(page, "stubborn");
    await start(page, "stubborn");
    await expect(logs.getByText("up", { exact: true })).toBeVisible();

    const clickedAt = Date.now();
    await stubborn.getByRole("button", { name: "Stop service" }).click();
    await expect(stubborn.getByRole("img", { name: "Stopping…" })).toBeVisible();
    await expect(stubborn).toContainText("Stopping…");
    const toggle = stubborn.getByRole("button", { name: "Stop service" });
    await expect(toggle).toBeDisabled();
    await expect(toggle).toHaveAttribute("title", "Stopping…");
    await expect(stubborn.getByRole("button", { name: "Start service" })).toHaveCount(0);
    await expect(page.getByRole("button", { name: PROJECT, exact: true })).toHaveAccessibleDescription(/^Stopping…/);
    // The core lists it as stopping too.
    const listed = await page.evaluate(
      async () => (await window.__CORVEL_HOST__!.invoke("list_running", {})) as { status: string }[],
    );
    expect(listed.map((s) => s.status)).toEqual(["stopping"]);
    await page.screenshot({ path: test.info().outputPath("stopping-row-web.png") });

    // The grace is 5 s; SIGKILL ends the group after it.
    await expect(stubborn.getByRole("img", { name: "Stopped" })).toBeVisible({ timeout: 15_000 });
    expect(Date.now() - clickedAt).toBeGreaterThan(4000);
    await expect(logs.getByText("— stopped —", { exact: true })).toBeVisible();
    await expect(stubborn.getByRole("button", { name: "Start service" })).toBeEnabled();
    await expect(page.getByRole("alert")).toHaveCount(0);
  });
});

test.describe("a run's end after a reload", () => {
  test("a crashed row stays Crashed with its exit code, and its log marks the end again; a stopped one stays Stopped", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      store([
        { name: "api", command: "echo 'listening on 4000'; echo 'panic: boom' >&2; exit 101" },
        { name: "web", command: "exec sleep 60" },
      ]),
    );
    await open(page, corvel.url);
    await start(page, "api");
    await expect(row(page, "api")).toContainText("Crashed");
    await expect(row(page, "api")).toHaveAttribute("title", "Exited with code 101");
    await start(page, "web");
    await expect(row(page, "web").getByRole("img", { name: "Running" })).toBeVisible();
    await row(page, "web").getByRole("button", { name: "Stop service" }).click();
    await expect(row(page, "web")).toContainText("Stopped");

    await page.reload();
    await page.getByText(PROJECT, { exact: true }).click();
    await expect(row(page, "api").getByRole("img", { name: "Crashed" })).toBeVisible();
    await expect(row(page, "api")).toHaveAttribute("title", "Exited with code 101");
    await expect(row(page, "web").getByRole("img", { name: "Stopped" })).toBeVisible();
    await expect(page.getByRole("button", { name: PROJECT, exact: true })).toHaveAccessibleDescription(/^Crashed/);

    const api = await viewLogs(page, "api");
    const end = api.getByText("— exited with code 101 —", { exact: true });
    await expect(end).toBeVisible();
    const text = (await api.textContent())!;
    expect(text.indexOf("panic: boom")).toBeLessThan(text.indexOf("— exited with code 101 —"));
    // The run's start and end as its log file keeps them, the end once.
    expect(text.match(/— [^—]+ —/g)).toEqual(["— run started —", "— exited with code 101 —"]);
    const dim = (await colourOf(end)).match(/[\d.]+/g)!.map(Number);
    expect(dim[3]).toBeLessThan(1);
  });
});

test.describe("output as the service writes it", () => {
  test("a colour library colours its output, and Python's lines arrive while it runs", async ({ page, startCorvel }) => {
    // picocolors decides as Vite and Next do: colour only when a terminal reads or FORCE_COLOR asks.
    const picocolors = fileURLToPath(new URL("../node_modules/picocolors/picocolors.js", import.meta.url));
    const corvel = await startCorvel(
      store([
        { name: "vite-like", command: `node -e 'console.log(require(${JSON.stringify(picocolors)}).green("ready in 120 ms"))'; exec sleep 60` },
        { name: "django-like", command: "python3 -c 'import time; print(\"Watching for file changes\"); time.sleep(60)'" },
      ]),
    );
    await open(page, corvel.url);

    const vite = await viewLogs(page, "vite-like");
    await start(page, "vite-like");
    const ready = vite.getByText("ready in 120 ms", { exact: true });
    await expect(ready).toBeVisible();
    const [r, g, b] = (await colourOf(ready)).match(/\d+/g)!.map(Number) as [number, number, number];
    expect(g).toBeGreaterThan(r + 50);
    expect(g).toBeGreaterThan(b);

    const django = await viewLogs(page, "django-like");
    await start(page, "django-like");
    // Still running: the line came before the process ended, not when its buffer was flushed.
    await expect(django.getByText("Watching for file changes", { exact: true })).toBeVisible();
    await expect(row(page, "django-like").getByRole("button", { name: "Stop service" })).toBeVisible();
    for (const name of ["vite-like", "django-like"]) await row(page, name).getByRole("button", { name: "Stop service" }).click();
  });
});
