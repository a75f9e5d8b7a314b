// Logs that outlast the run, in the browser against `corvel --serve`: a service's lines and how
// its run ended are there after the program is started again, a project's services can be read
// side by side in "All logs", and "Clear log" deletes a service's files.

import type { Page } from "@playwright/test";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { expect as baseExpect, oneProjectStore, test } from "./corvel";
import { logPanel, row, viewLogs } from "./logPanel";

const expect = baseExpect.configure({ timeout: 15_000 });
const PROJECT = "Harbour Shop";
const ID_BASE = "5e7a1c2b-0000-4000-8000-0000000003";
const serviceId = (i: number) => `${ID_BASE}${10 + i}`;
const logFile = (home: string, i: number) => join(home, ".local/state/Corvel/logs", `${serviceId(i)}.log`);

async function openCard(page: Page, url: string) {
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(url);
  await page.getByText(PROJECT, { exact: true }).click();
}

const clipboard = (page: Page) => page.evaluate(() => navigator.clipboard.readText());

test.describe("logs that outlast the run", () => {
  test("a service's lines from before the program started again are in its view, and its row still says how it ended", async ({
    page,
    startCorvel,
  }) => {
    const store = oneProjectStore(PROJECT, [{ name: "api", command: "echo 'before the restart'; exit 3" }], ID_BASE);
    const first = await startCorvel(store);
    await openCard(page, first.url);
    await row(page, "api").getByRole("button", { name: "Start service" }).click();
    await expect(row(page, "api")).toContainText("Crashed");
    await first.stop();

    const again = await startCorvel(undefined, { home: first.home });
    await openCard(page, again.url);
    await expect(row(page, "api")).toContainText("Crashed");
    const logs = await viewLogs(page, "api");
    await expect(logs.getByText("before the restart", { exact: true })).toBeVisible();
    await expect(logs.getByText("— from an earlier run —", { exact: true })).toBeVisible();
    await expect(logs.getByText("— run started —", { exact: true })).toBeVisible();
    await expect(logs.getByText("— exited with code 3 —", { exact: true })).toHaveCount(1);
    await page.screenshot({ path: test.info().outputPath("log-after-restart.png") });
  });

  test("a two-service project's All logs shows both in the order their lines came, and each can be hidden and shown again", async ({
    page,
    startCorvel,
    context,
  }) => {
    const corvel = await startCorvel(
      oneProjectStore(
        PROJECT,
        [
          // Half a second between any two lines: more than two starts can lie apart on a slow machine.
          { name: "api", command: "echo 'api one'; sleep 1; echo 'api two'; sleep 1; echo 'api three'" },
          { name: "worker", command: "sleep 0.5; echo 'worker one'; sleep 1; echo 'worker two'" },
        ],
        ID_BASE,
      ),
    );
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: corvel.origin });
    await openCard(page, corvel.url);
    const all = page.getByRole("button", { name: "All logs", exact: true });
    await all.click();
    await expect(all).toHaveAttribute("aria-pressed", "true");
    const panel = page.getByRole("region", { name: `All logs · ${PROJECT}` });
    await expect(panel).toBeVisible();

    await page.getByRole("button", { name: "Play all" }).click();
    await expect(panel.getByText("api three")).toBeVisible();
    const order = ["api one", "worker one", "api two", "worker two", "api three"];
    const positions = async () => {
      const text = (await panel.textContent())!;
      return order.map((line) => text.indexOf(line));
    };
    let at = await positions();
    expect(at.every((p) => p >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    // Each line is led by its service's name, padded to the longest.
    await expect(panel.getByText("worker | worker one")).toBeVisible();
    await expect(panel.getByText(/^api {4}\| api one/)).toBeVisible();
    await page.screenshot({ path: test.info().outputPath("all-logs.png") });

    const toggles = panel.getByRole("group", { name: "Services shown" });
    await toggles.getByRole("button", { name: "worker", exact: true }).click();
    await expect(panel.getByText("worker one")).toHaveCount(0);
    await expect(panel.getByText("api two")).toBeVisible();
    await toggles.getByRole("button", { name: "worker", exact: true }).click();
    await expect(panel.getByText("worker one")).toBeVisible();
    at = await positions();
    expect([...at].sort((a, b) => a - b)).toEqual(at);

    // Copy takes "{name} | {text}", without the colours.
    await panel.getByRole("button", { name: "Copy logs" }).click();
    const copied = (await clipboard(page)).split("\n");
    for (const line of ["api | api one", "worker | worker one", "api | api three"]) expect(copied).toContain(line);
    expect(copied.join("\n")).not.toContain("\x1b");
  });

  test("Clear log asks, then empties the view and deletes the service's file", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(oneProjectStore(PROJECT, [{ name: "api", command: "echo 'to be cleared'" }], ID_BASE));
    await openCard(page, corvel.url);
    await row(page, "api").getByRole("button", { name: "Start service" }).click();
    await expect(row(page, "api")).toContainText("Stopped");
    const logs = await viewLogs(page, "api");
    await expect(logs.getByText("to be cleared", { exact: true })).toBeVisible();
    expect(existsSync(logFile(corvel.home, 0))).toBe(true);

    await logs.getByRole("button", { name: "Clear log", exact: true }).click();
    const question = page.getByRole("alertdialog", { name: "Clear log" });
    await question.getByRole("button", { name: "Clear", exact: true }).click();
    await expect(logs.getByText("to be cleared", { exact: true })).toHaveCount(0);
    await expect.poll(() => existsSync(logFile(corvel.home, 0))).toBe(false);
    // Opened again, the view has nothing to show.
    await logs.getByRole("button", { name: "Close logs" }).click();
    const reopened = await viewLogs(page, "api");
    await expect(reopened.getByText("to be cleared", { exact: true })).toHaveCount(0);
    await expect(logPanel(page, "api")).toBeVisible();
  });
});
