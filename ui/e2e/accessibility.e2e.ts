// Every view, checked by axe as assistive technology would meet it: no serious or critical
// violation. Colour contrast is left to the views' own palette.

import AxeBuilder from "@axe-core/playwright";
import type { Page } from "@playwright/test";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { expect, oneProjectStore, test } from "./corvel";

const PROJECT = "Harbour Shop";

/** Serious and critical violations on the page as it stands, one line each. */
async function violations(page: Page): Promise<string[]> {
  const results = await new AxeBuilder({ page }).disableRules(["color-contrast"]).analyze();
  return results.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")} — ${n.failureSummary ?? v.help}`));
}

test.describe("accessibility of every view", () => {
  test("empty state, folder browser and detection dialog", async ({ page, startCorvel }) => {
    const corvel = await startCorvel();
    await mkdir(join(corvel.home, "shop"));
    await writeFile(join(corvel.home, "shop", "package.json"), JSON.stringify({ scripts: { dev: "vite" } }));
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.goto(corvel.url);
    await expect(page.getByText("Drop a folder here")).toBeVisible();
    expect(await violations(page), "empty state").toEqual([]);

    await page.getByRole("button", { name: "browse for one" }).click();
    const browser = page.getByRole("dialog", { name: "Choose a folder" });
    await expect(browser.getByRole("button", { name: "shop", exact: true })).toBeVisible();
    expect(await violations(page), "folder browser").toEqual([]);

    await browser.getByRole("button", { name: "shop", exact: true }).click();
    await browser.getByRole("button", { name: "Choose this folder" }).click();
    await expect(page.getByRole("dialog", { name: "Folder analyzed" })).toBeVisible();
    expect(await violations(page), "detection dialog").toEqual([]);
  });

  test("project list with an open card, its logs, a question, and the ports panel", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      // It listens, so that the ports panel has a row with a question behind it (its service's Stop).
      oneProjectStore(
        PROJECT,
        [{ name: "web", command: "echo 'web ready'; exec python3 -m http.server 0 --bind 127.0.0.1" }],
        "5e2a9c1d-0000-4000-8000-0000000003",
      ),
    );
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.goto(corvel.url);
    await page.getByText(PROJECT, { exact: true }).click();
    const row = page.getByRole("listitem", { name: "web" });
    await expect(row).toBeVisible();
    await page.screenshot({ path: "test-results/open-card-web.png" });
    expect(await violations(page), "list with an open card").toEqual([]);
    await page.getByRole("button", { name: "Rename project" }).click();
    await expect(page.getByRole("textbox", { name: "Project name" })).toBeFocused();
    await page.screenshot({ path: "test-results/renaming-card-web.png" });
    expect(await violations(page), "card being renamed").toEqual([]);
    await page.keyboard.press("Escape");

    await row.getByRole("button", { name: "Start service" }).click();
    await row.getByRole("button", { name: "View logs" }).click();
    const logs = page.getByRole("region", { name: "Logs · web" });
    await expect(logs.getByText("web ready", { exact: true })).toBeVisible();
    expect(await violations(page), "log panel").toEqual([]);

    await page.getByRole("button", { name: "Delete project" }).click();
    const question = page.getByRole("alertdialog", { name: "Delete project" });
    await expect(question).toBeVisible();
    expect(await violations(page), "confirmation").toEqual([]);
    await question.getByRole("button", { name: "Cancel" }).click();

    await page.getByRole("button", { name: "Ports" }).click();
    const ports = page.getByRole("dialog", { name: "Open ports" });
    const stop = ports.getByRole("button", { name: "Stop service", exact: true, disabled: false }).first();
    await expect(stop).toBeVisible();
    expect(await violations(page), "ports panel").toEqual([]);
    await stop.click();
    await expect(page.getByRole("alertdialog", { name: "Stop service" })).toBeVisible();
    expect(await violations(page), "stop question").toEqual([]);
  });
});
