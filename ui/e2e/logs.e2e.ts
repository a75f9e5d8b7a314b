// The log viewer against the real core: services that really run and print, their lines read
// back from the terminal's rendered rows and from the clipboard.

import type { Locator, Page } from "@playwright/test";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { expect, test, type CorvelServer } from "./corvel";
import { logPanel as panel, openProject as openStoredProject, row, runToEnd, viewLogs, type ServiceSpec } from "./logPanel";

const PROJECT = "Harbour Shop";

/** Opens the page on the stored services and expands their project's card. */
const openProject = (page: Page, startCorvel: (store?: string) => Promise<CorvelServer>, services: ServiceSpec[]) =>
  openStoredProject(page, startCorvel, PROJECT, services, "7d1c2b3a-0000-4000-8000-0000000001");

const clipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText());
const colourOf = (text: Locator) => text.evaluate((el) => getComputedStyle(el).color);
const rgb = (colour: string) => colour.match(/\d+/g)!.slice(0, 3).map(Number) as [number, number, number];

test.describe("log viewer", () => {
  test("a service that never ran opens an empty view; copy says there is nothing yet", async ({ page, startCorvel }) => {
    await openProject(page, startCorvel, [{ name: "api", command: "echo never" }]);
    const logs = await viewLogs(page, "api");
    await expect(logs).toContainText("echo never");
    await logs.getByRole("button", { name: "Copy logs" }).click();
    await expect(page.getByRole("status")).toHaveText("No logs to copy yet");
    await expect(logs.getByText("never", { exact: true })).toHaveCount(0);
  });

  test("one line shows live and copies as one line", async ({ page, startCorvel }) => {
    await openProject(page, startCorvel, [{ name: "api", command: "sleep 0.3; echo 'hello from api'" }]);
    const logs = await viewLogs(page, "api");
    await row(page, "api").getByRole("button", { name: "Start service" }).click();
    await expect(logs.getByText("hello from api", { exact: true })).toBeVisible();

    await logs.getByRole("button", { name: "Copy logs" }).click();
    await expect(page.getByRole("status")).toHaveText("Copied 1 log line");
    expect(await clipboard(page)).toBe("hello from api");
  });

  test("standard error is red, the next line is plain, a line's own colours are kept", async ({ page, startCorvel }) => {
    await openProject(page, startCorvel, [
      {
        name: "api",
        command:
          "echo 'plain before'; sleep 0.2; echo 'boom on stderr' >&2; sleep 0.2; echo 'plain after'; printf '\\033[32mgreen by itself\\033[0m\\n'",
      },
    ]);
    await page.setViewportSize({ width: 1280, height: 800 });
    await runToEnd(page, "api");
    const logs = await viewLogs(page, "api");
    const foreground = "rgb(228, 228, 231)";

    await expect(logs.getByText("green by itself", { exact: true })).toBeVisible();
    expect(await colourOf(logs.getByText("plain before", { exact: true }))).toBe(foreground);
    const [r, g, b] = rgb(await colourOf(logs.getByText("boom on stderr", { exact: true })));
    expect(r).toBeGreaterThan(2 * g);
    expect(r).toBeGreaterThan(2 * b);
    expect(await colourOf(logs.getByText("plain after", { exact: true }))).toBe(foreground);
    const [r2, g2, b2] = rgb(await colourOf(logs.getByText("green by itself", { exact: true })));
    expect(g2).toBeGreaterThan(r2 + 50);
    expect(g2).toBeGreaterThan(b2);

    await page.screenshot({ path: test.info().outputPath("log-panel-colours.png") });
  });

  test("clearing empties the view, and copying still copies the whole history", async ({ page, startCorvel }) => {
    await openProject(page, startCorvel, [{ name: "api", command: "echo first; echo second >&2; echo third" }]);
    await runToEnd(page, "api");
    const logs = await viewLogs(page, "api");
    await expect(logs.getByText("third", { exact: true })).toBeVisible();

    await logs.getByRole("button", { name: "Clear logs" }).click();
    await expect(logs.getByText("third", { exact: true })).toHaveCount(0);
    await expect(logs.getByText("first", { exact: true })).toHaveCount(0);

    await logs.getByRole("button", { name: "Copy logs" }).click();
    await expect(page.getByRole("status")).toHaveText("Copied 3 log lines");
    expect((await clipboard(page)).split("\n").sort()).toEqual(["first", "second", "third"]);
  });

  test("1500 lines open as the files' newest 1000, the rest loads from the top, and copy yields the core's 1000", async ({ page, startCorvel }) => {
    await openProject(page, startCorvel, [{ name: "api", command: "seq -f 'line %04g' 1 1500" }]);
    await runToEnd(page, "api");
    const logs = await viewLogs(page, "api");
    await expect(logs.getByText("line 1500", { exact: true })).toBeVisible();

    // Scrolled to the top, the view begins with the oldest line of the page it opened with (the
    // run's end line is the page's newest). The rows sit under the terminal's own pointer layer:
    // click into it, as a user would, then page up to the top.
    await logs.getByText("line 1500", { exact: true }).click({ force: true });
    const earlier = logs.getByRole("button", { name: "Load earlier lines" });
    for (let i = 0; i < 100 && !(await earlier.isVisible()); i++) await page.keyboard.press("Shift+PageUp");
    await expect(logs.getByText("line 0502", { exact: true })).toBeVisible();
    await expect(logs.getByText("line 0501", { exact: true })).toHaveCount(0);

    // The page before comes in above, and the reader stays where they were.
    await earlier.click();
    await expect(earlier).toHaveCount(0);
    await expect(logs.getByText("line 0502", { exact: true })).toBeVisible();
    await logs.getByText("line 0502", { exact: true }).click({ force: true });
    for (let i = 0; i < 100 && !(await logs.getByText("line 0001", { exact: true }).isVisible()); i++) {
      await page.keyboard.press("Shift+PageUp");
    }
    await expect(logs.getByText("— run started —", { exact: true })).toBeVisible();
    await page.screenshot({ path: test.info().outputPath("log-load-earlier.png") });

    await logs.getByRole("button", { name: "Copy logs" }).click();
    await expect(page.getByRole("status")).toHaveText("Copied 1000 log lines");
    const copied = (await clipboard(page)).split("\n");
    expect(copied).toHaveLength(1000);
    expect([copied[0], copied[999]]).toEqual(["line 0501", "line 1500"]);
  });

  test("a flood shows its last line, says how many lines it skipped, and copy still has the history", async ({ page, startCorvel }) => {
    // Far more than the view draws at once: it keeps the newest lines and stands one dim line for
    // the rest. More, too, than the browser's own buffers take in for a frozen page, so that the
    // host has to skip some. The page is frozen until the service has printed everything, so that the lines
    // then reach it in one burst, as they do on a busy page, however fast this machine is.
    const corvel = await openProject(page, startCorvel, [
      { name: "flood", command: "sleep 1; seq -f 'flood %06g' 1 300000; touch \"$HOME/flood.printed\"" },
    ]);
    const logs = await viewLogs(page, "flood");
    await row(page, "flood").getByRole("button", { name: "Start service" }).click();
    await expect(row(page, "flood").getByRole("button", { name: "Stop service" })).toBeVisible();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Page.setWebLifecycleState", { state: "frozen" });
    const printed = join(corvel.home, "flood.printed");
    await expect.poll(() => existsSync(printed), { timeout: 30_000 }).toBe(true);
    await cdp.send("Page.setWebLifecycleState", { state: "active" });
    await expect(logs.getByText("flood 300000", { exact: true })).toBeVisible({ timeout: 30_000 });
    // The run's end comes last; once it is drawn nothing more arrives to move the rows under us.
    await expect(logs.getByText("— exited with code 0 —", { exact: true })).toBeVisible();

    const skipped = logs.getByText(/^… [\d,]+ lines? skipped …$/);
    await logs.getByText("flood 300000", { exact: true }).click({ force: true });
    for (let i = 0; i < 150 && (await skipped.count()) === 0; i++) await page.keyboard.press("Shift+PageUp");
    const marker = skipped.first();
    await expect(marker).toBeVisible();
    // Dim: the default foreground, half transparent.
    const dim = (await colourOf(marker)).match(/[\d.]+/g)!.map(Number);
    expect(dim.slice(0, 3)).toEqual([228, 228, 231]);
    expect(dim[3]).toBeLessThan(1);
    expect(Number((await marker.textContent())!.replace(/\D/g, ""))).toBeGreaterThan(0);
    await page.screenshot({ path: test.info().outputPath("log-panel-flood.png") });

    await logs.getByRole("button", { name: "Copy logs" }).click();
    await expect(page.getByRole("status")).toHaveText("Copied 1000 log lines");
    const copied = (await clipboard(page)).split("\n");
    expect([copied[0], copied[999]]).toEqual(["flood 299001", "flood 300000"]);
  });

  test("switching to another service ends the first one's lines in the view", async ({ page, startCorvel }) => {
    await openProject(page, startCorvel, [
      { name: "ticker", command: "i=0; while true; do i=$((i+1)); echo \"tick $i\"; sleep 0.05; done" },
      { name: "quiet", command: "echo 'quiet says hi'; sleep 30" },
    ]);
    await row(page, "quiet").getByRole("button", { name: "Start service" }).click();
    await row(page, "ticker").getByRole("button", { name: "Start service" }).click();
    const ticker = await viewLogs(page, "ticker");
    await expect(ticker.getByText("tick 5", { exact: true })).toBeVisible();

    const quiet = await viewLogs(page, "quiet");
    await expect(panel(page, "ticker")).toHaveCount(0);
    await expect(quiet.getByText("quiet says hi", { exact: true })).toBeVisible();
    // The ticker goes on printing meanwhile; none of it reaches the open view.
    await page.waitForTimeout(600);
    await expect(quiet.getByText(/^tick \d+$/)).toHaveCount(0);

    // Pressing the same service's button again closes its panel.
    await row(page, "quiet").getByRole("button", { name: "View logs" }).click();
    await expect(panel(page, "quiet")).toHaveCount(0);
    await row(page, "ticker").getByRole("button", { name: "Stop service" }).click();
    await row(page, "quiet").getByRole("button", { name: "Stop service" }).click();
  });

  test("deleting the service whose logs are open removes the panel", async ({ page, startCorvel }) => {
    await openProject(page, startCorvel, [
      { name: "api", command: "echo 'api line'" },
      { name: "web", command: "echo 'web line'" },
    ]);
    await runToEnd(page, "api");
    const logs = await viewLogs(page, "api");
    await expect(logs.getByText("api line", { exact: true })).toBeVisible();

    await row(page, "api").getByRole("button", { name: "Delete service" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete", exact: true }).click();
    await expect(row(page, "api")).toHaveCount(0);
    await expect(panel(page, "api")).toHaveCount(0);
    await expect(row(page, "web")).toBeVisible();
  });

  test("collapsing the card ends the view; expanding it fills a fresh one from the core", async ({ page, startCorvel }) => {
    await openProject(page, startCorvel, [{ name: "api", command: "echo 'kept by the core'" }]);
    await runToEnd(page, "api");
    const logs = await viewLogs(page, "api");
    await logs.getByRole("button", { name: "Clear logs" }).click();
    await expect(logs.getByText("kept by the core", { exact: true })).toHaveCount(0);

    await page.getByText(PROJECT, { exact: true }).click();
    await expect(panel(page, "api")).toHaveCount(0);
    await page.getByText(PROJECT, { exact: true }).click();
    await expect(panel(page, "api").getByText("kept by the core", { exact: true })).toBeVisible();
  });

  test("during an endless flood the page's calls are answered and another service stops", async ({ page, startCorvel }) => {
    await openProject(page, startCorvel, [
      { name: "flood", command: "yes 'flood line 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ'" },
      { name: "quiet", command: "sleep 600" },
    ]);
    await row(page, "quiet").getByRole("button", { name: "Start service" }).click();
    await expect(row(page, "quiet").getByRole("img", { name: "Running" })).toBeVisible();
    await row(page, "flood").getByRole("button", { name: "Start service" }).click();
    const logs = await viewLogs(page, "flood");
    await expect(logs.getByText(/^flood line 0123456789/).first()).toBeAttached();

    // Calls made while the flood goes on come back, and say the flood still runs.
    const running = await page.evaluate(async () => {
      const host = (window as unknown as { __CORVEL_HOST__: { invoke(n: string): Promise<unknown> } }).__CORVEL_HOST__;
      const answers: unknown[] = [];
      for (let i = 0; i < 10; i++) answers.push(await host.invoke("list_running"));
      return answers.map((a) => (a as { status: string }[]).filter((s) => s.status === "running").length);
    });
    expect(running).toEqual(Array(10).fill(2));

    await row(page, "quiet").getByRole("button", { name: "Stop service" }).click();
    await expect(row(page, "quiet")).toContainText("Stopped");
    await expect(row(page, "flood").getByRole("img", { name: "Running" })).toBeVisible();
    await row(page, "flood").getByRole("button", { name: "Stop service" }).click();
    await expect(row(page, "flood")).toContainText("Stopped");
  });
});
