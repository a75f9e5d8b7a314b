// A page left open while Corvel restarts, in the browser against `corvel --serve`: the program
// keeps its token, so the page gets back in; a token it no longer takes is said in place of the
// dashboard, not shown as an empty one.

import { expect as baseExpect, freePort, oneProjectStore, test } from "./corvel";
import { row } from "./logPanel";

const expect = baseExpect.configure({ timeout: 15_000 });
const PROJECT = "Harbour Shop";
const ID_BASE = "5e7a1c2b-0000-4000-8000-0000000004";
const REFUSED = "This page is no longer connected to Corvel. Open the address Corvel printed when it started.";

test.describe("a page left open while Corvel restarts", () => {
  test("gets back in with the kept token, and its calls work again", async ({ page, startCorvel }) => {
    const port = await freePort();
    const first = await startCorvel(oneProjectStore(PROJECT, [{ name: "api", command: "echo 'after the restart'; sleep 30" }], ID_BASE), { port });
    await page.goto(first.url);
    await page.getByText(PROJECT, { exact: true }).click();
    await first.stop();

    const again = await startCorvel(undefined, { home: first.home, port });
    expect(again.url).toBe(first.url);
    // The tab as it was, loaded again from its own address bar: no token in it any more.
    await page.reload();
    await page.getByText(PROJECT, { exact: true }).click();
    await row(page, "api").getByRole("button", { name: "Start service" }).click();
    await expect(row(page, "api").getByRole("button", { name: "Stop service" })).toBeVisible();
    await expect(page.getByText(REFUSED, { exact: true })).toHaveCount(0);
  });

  test("says it is no longer connected when the program was started with a new token", async ({ page, startCorvel }) => {
    const port = await freePort();
    const first = await startCorvel(oneProjectStore(PROJECT, [{ name: "api", command: "sleep 30" }], ID_BASE), { port });
    await page.goto(first.url);
    await expect(page.getByText(PROJECT, { exact: true })).toBeVisible();
    await first.stop();

    const again = await startCorvel(undefined, { home: first.home, port, args: ["--new-token"] });
    expect(again.url).not.toBe(first.url);
    await expect(page.getByText(REFUSED, { exact: true })).toBeVisible();
    await expect(page.getByText(PROJECT, { exact: true })).toHaveCount(0);
    await expect(page.getByText("Drop a folder here")).toHaveCount(0);
    await page.screenshot({ path: test.info().outputPath("refused.png") });

    // The address the program printed brings the dashboard back.
    await page.goto(again.url);
    await expect(page.getByText(PROJECT, { exact: true })).toBeVisible();
    await expect(page.getByText(REFUSED, { exact: true })).toHaveCount(0);
  });
});
