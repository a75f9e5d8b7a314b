// Services that look after themselves: a crashing service turned to restart on crash comes
// back by itself, counting down on its row; a running service shows what it costs.

import type { Page } from "@playwright/test";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, oneProjectStore, test } from "./corvel";

const PROJECT = "Harbour Shop";

const row = (page: Page, name: string) => page.getByRole("listitem", { name });

async function open(page: Page, url: string) {
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(url);
  await page.getByText(PROJECT, { exact: true }).click();
}

test.describe("services that look after themselves", () => {
  test("a service that crashes twice counts down to each restart and then runs", async ({ page, startCorvel }) => {
    mkdirSync(test.info().outputDir, { recursive: true });
    const runs = join(test.info().outputDir, "runs");
    // Each run counts itself; the first two crash.
    const command = `n=$(cat ${runs} 2>/dev/null || echo 0); n=$((n+1)); echo $n > ${runs}; echo "run $n"; [ $n -ge 3 ] || exit 1; exec sleep 60`;
    const corvel = await startCorvel(oneProjectStore(PROJECT, [{ name: "flaky", command }], "5e2a9c1d-0000-4000-8000-0000000003"));
    await open(page, corvel.url);

    // Turned on in the edit dialog, as a user does; the store keeps it.
    await row(page, "flaky").getByRole("button", { name: "Edit service" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit service" });
    await dialog.getByRole("checkbox", { name: "Restart on crash" }).check();
    await dialog.getByRole("button", { name: "Save" }).click();
    await expect(dialog).toBeHidden();
    expect(JSON.parse(readFileSync(corvel.storeFile, "utf8"))[0].services[0].restart).toBe("on-crash");

    await row(page, "flaky").getByRole("button", { name: "Start service" }).click();
    await expect(row(page, "flaky")).toContainText(/Restarting in [01]s \(1 of 5\)/);
    // While it waits, the row's button cancels the restart rather than starting anew.
    await expect(row(page, "flaky").getByRole("button", { name: "Stop service" })).toBeVisible();
    await expect(row(page, "flaky")).toContainText(/Restarting in [0-2]s \(2 of 5\)/);
    await page.screenshot({ path: test.info().outputPath("restart-countdown-web.png") });
    // Back, and running: its uptime in place of the countdown.
    await expect(row(page, "flaky")).not.toContainText("Restarting", { timeout: 8000 });
    await expect(row(page, "flaky")).toContainText(/\b\d+s$/);
    await expect(row(page, "flaky").getByRole("button", { name: "Stop service" })).toBeVisible();
    expect(readFileSync(runs, "utf8").trim()).toBe("3");
  });

  test("a busy service shows its CPU and memory, and the card the project's totals", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      oneProjectStore(
        PROJECT,
        [
          { name: "busy", command: "while :; do :; done" },
          { name: "quiet", command: "exec sleep 60" },
        ],
        "5e2a9c1d-0000-4000-8000-0000000004",
      ),
    );
    await open(page, corvel.url);
    await row(page, "busy").getByRole("button", { name: "Start service" }).click();
    await row(page, "quiet").getByRole("button", { name: "Start service" }).click();

    const usage = row(page, "busy").getByRole("img", { name: /^CPU / });
    await expect(usage).toHaveAccessibleName(/^CPU \d+\.\d% · \d+(\.\d)? (B|KB|MB|GB) · \d+ process(es)?$/, { timeout: 5000 });
    // A busy loop keeps about one core busy; on a shared machine at least a good part of it.
    await expect
      .poll(async () => Number(/^CPU ([\d.]+)%/.exec((await usage.getAttribute("aria-label")) ?? "")?.[1] ?? 0), {
        timeout: 8000,
      })
      .toBeGreaterThan(40);
    await expect(row(page, "busy")).toContainText(/\d+\.\d% · \d/);
    const quiet = row(page, "quiet").getByRole("img", { name: /^CPU / });
    await expect(quiet).toHaveAccessibleName(/^CPU 0\.\d% /);
    // The card's header sums its running services.
    await expect(page.getByRole("heading", { name: PROJECT })).toContainText(/\d+\.\d% · \d/);
    await page.screenshot({ path: test.info().outputPath("usage-web.png") });

    // Stopped, the row shows none of it.
    await row(page, "busy").getByRole("button", { name: "Stop service" }).click();
    await expect(row(page, "busy")).toContainText("Stopped");
    await expect(row(page, "busy").getByRole("img", { name: /^CPU / })).toHaveCount(0);
    await expect(row(page, "busy")).not.toContainText("%");
  });
});
