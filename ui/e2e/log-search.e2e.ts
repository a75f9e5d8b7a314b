// The log panel's reading aids against the real core: search over what services really printed,
// addresses in the output that open a tab, a view that stays put while lines arrive, and Save,
// which downloads the core's history.

import type { Locator, Page } from "@playwright/test";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { expect, test, type CorvelServer } from "./corvel";
import { openProject as openStoredProject, row, runToEnd, viewLogs, type ServiceSpec } from "./logPanel";

const PROJECT = "Needle Works";

const openProject = (page: Page, startCorvel: (store?: string) => Promise<CorvelServer>, services: ServiceSpec[]) =>
  openStoredProject(page, startCorvel, PROJECT, services, "5e0c7a2d-0000-4000-8000-0000000002");

// "needle" four times without regard to case, three times as written; "needed" once more.
const HAYSTACK = ["first needle here", "Needle in caps", "second needle", "the hay needed", "third needle"];
const printing = (lines: string[]) => lines.map((line) => `echo '${line}'`).join("; ");

/** A shell loop that waits until the test creates `$HOME/{name}`. */
const awaitSignal = (name: string) => `while [ ! -e "$HOME/${name}" ]; do sleep 0.05; done`;
const signal = (corvel: CorvelServer, name: string) => writeFile(join(corvel.home, name), "");

/** The middle of the first characters of `text` inside `line`, in page coordinates. */
const pointAt = (line: Locator, text: string) =>
  line.evaluate((element, wanted) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent!.indexOf(wanted);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + Math.min(4, wanted.length));
      const box = range.getBoundingClientRect();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    }
    throw new Error(`${wanted} is not in the line`);
  }, text);

test.describe("reading logs", () => {
  test("search counts the matches, honours case and patterns, moves both ways and closes on its own", async ({ page, startCorvel }) => {
    await openProject(page, startCorvel, [{ name: "api", command: printing(HAYSTACK) }]);
    await page.setViewportSize({ width: 1280, height: 800 });
    await runToEnd(page, "api");
    const logs = await viewLogs(page, "api");
    await expect(logs.getByText("third needle", { exact: true })).toBeVisible();

    await logs.getByRole("button", { name: "Search logs" }).click();
    const field = logs.getByRole("searchbox", { name: "Search logs" });
    await expect(field).toBeFocused();
    await field.pressSequentially("needle");
    await expect(field).toHaveAccessibleDescription("1 of 4");
    await page.screenshot({ path: test.info().outputPath("log-search-web.png") });

    const moves: [string, () => Promise<void>, string][] = [
      ["Enter", () => field.press("Enter"), "2 of 4"],
      ["Shift+Enter", () => field.press("Shift+Enter"), "1 of 4"],
      ["Shift+Enter before the first", () => field.press("Shift+Enter"), "4 of 4"],
      ["Next match past the last", () => logs.getByRole("button", { name: "Next match" }).click(), "1 of 4"],
      ["Previous match", () => logs.getByRole("button", { name: "Previous match" }).click(), "4 of 4"],
    ];
    for (const [, move, expected] of moves) {
      await move();
      await expect(field).toHaveAccessibleDescription(expected);
    }

    // The active match, "third needle", stays active while the options change.
    const matchCase = logs.getByRole("button", { name: "Match case" });
    await matchCase.click();
    await expect(matchCase).toHaveAttribute("aria-pressed", "true");
    await expect(field).toHaveAccessibleDescription("3 of 3");
    await matchCase.click();
    await expect(field).toHaveAccessibleDescription("4 of 4");

    const pattern = logs.getByRole("button", { name: "Regular expression" });
    await pattern.click();
    await expect(pattern).toHaveAttribute("aria-pressed", "true");
    await field.fill("need(le|ed)");
    await expect(field).toHaveAccessibleDescription(/^[1-5] of 5$/);
    await field.fill("need(le|ed");
    await expect(field).toHaveAccessibleDescription("Invalid pattern");
    await field.fill("haystack");
    await expect(field).toHaveAccessibleDescription("No matches");

    // Escape closes the bar and nothing else, also when pressed again.
    await field.press("Escape");
    await expect(field).toHaveCount(0);
    await page.keyboard.press("Escape");
    await expect(logs).toBeVisible();
    await expect(logs.getByText("third needle", { exact: true })).toBeVisible();

    // Ctrl+F from inside the panel brings the bar back.
    await page.keyboard.press("Control+f");
    await expect(field).toBeFocused();
  });

  test("the count follows lines that arrive while searching", async ({ page, startCorvel }) => {
    const corvel = await openProject(page, startCorvel, [
      { name: "api", command: `echo 'needle one'; ${awaitSignal("more")}; echo 'needle two'; echo 'needle three'; exec sleep 30` },
    ]);
    await row(page, "api").getByRole("button", { name: "Start service" }).click();
    const logs = await viewLogs(page, "api");
    await expect(logs.getByText("needle one", { exact: true })).toBeVisible();

    await logs.getByRole("button", { name: "Search logs" }).click();
    const field = logs.getByRole("searchbox", { name: "Search logs" });
    await field.fill("needle");
    await expect(field).toHaveAccessibleDescription("1 of 1");
    await signal(corvel, "more");
    await expect(logs.getByText("needle three", { exact: true })).toBeVisible();
    await expect(field).toHaveAccessibleDescription("1 of 3");
    await row(page, "api").getByRole("button", { name: "Stop service" }).click();
  });

  test("an address in the output opens in a new tab", async ({ page, context, startCorvel }) => {
    const address = "http://127.0.0.1:4931/";
    await openProject(page, startCorvel, [{ name: "web", command: `echo 'ready in 120 ms'; echo 'Local: ${address}'` }]);
    await runToEnd(page, "web");
    const logs = await viewLogs(page, "web");
    const line = logs.getByText(`Local: ${address}`, { exact: true });
    await expect(line).toBeVisible();

    // The tab's page is not what this test is about: answer it here.
    await context.route(`${address}**`, (route) => route.fulfill({ body: "served", contentType: "text/plain" }));
    const { x, y } = await pointAt(line, address);
    // The terminal finds links as the pointer moves over them.
    await page.mouse.move(x, y);
    const [tab] = await Promise.all([context.waitForEvent("page"), page.mouse.click(x, y)]);
    await tab.waitForLoadState();
    expect(tab.url()).toBe(address);
    await tab.close();
  });

  test("scrolled up, the view stays put; Jump to latest counts what came and goes back", async ({ page, startCorvel }) => {
    const corvel = await openProject(page, startCorvel, [
      {
        name: "ticker",
        command: [
          "seq -f 'line %03g' 1 200",
          awaitSignal("first"),
          "seq -f 'first wave %g' 1 5",
          awaitSignal("second"),
          "echo 'second wave'",
          "exec sleep 30",
        ].join("; "),
      },
    ]);
    await row(page, "ticker").getByRole("button", { name: "Start service" }).click();
    const logs = await viewLogs(page, "ticker");
    const last = logs.getByText("line 200", { exact: true });
    await expect(last).toBeVisible();
    const jump = logs.getByRole("button", { name: "Jump to latest" });

    // Up with the wheel over the terminal, as a reader does.
    await last.hover({ force: true });
    await page.mouse.wheel(0, -1500);
    await expect(last).not.toBeVisible();
    await signal(corvel, "first");
    await expect(jump).toBeVisible();
    await expect(jump).toHaveAccessibleDescription("5 new lines");
    await expect(logs.getByText("first wave 5", { exact: true })).not.toBeVisible();

    // Scrolling back down by hand hides it: turn by turn, as a wheel does.
    for (let turn = 0; turn < 20; turn++) await page.mouse.wheel(0, 250);
    await expect(logs.getByText("first wave 5", { exact: true })).toBeVisible();
    await expect(jump).toHaveCount(0);

    await page.mouse.wheel(0, -1500);
    await expect(logs.getByText("first wave 5", { exact: true })).not.toBeVisible();
    await signal(corvel, "second");
    await expect(jump).toHaveAccessibleDescription("1 new line");
    await jump.click();
    await expect(jump).toHaveCount(0);
    await expect(logs.getByText("second wave", { exact: true })).toBeVisible();
    await row(page, "ticker").getByRole("button", { name: "Stop service" }).click();
  });

  test("Save downloads the lines as plain text, under the project's and the service's names and the time", async ({
    page,
    startCorvel,
  }) => {
    await openProject(page, startCorvel, [{ name: "api", command: "echo one; echo two >&2; printf '\\033[32mthree\\033[0m\\n'" }]);
    await runToEnd(page, "api");
    const logs = await viewLogs(page, "api");
    await expect(logs.getByText("three", { exact: true })).toBeVisible();
    // Cleared from the view, still in the core's history.
    await logs.getByRole("button", { name: "Clear logs" }).click();
    await expect(logs.getByText("three", { exact: true })).toHaveCount(0);

    const before = new Date();
    const [download] = await Promise.all([page.waitForEvent("download"), logs.getByRole("button", { name: "Save logs" }).click()]);
    await expect(page.getByRole("status")).toHaveText("Saved 3 log lines");

    const name = download.suggestedFilename();
    const stamp = /^Needle Works-api-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})\.log$/.exec(name);
    expect(stamp, name).not.toBeNull();
    // Local time, taken when Save was pressed.
    const [year, month, day, hours, minutes, seconds] = stamp!.slice(1).map(Number) as [number, number, number, number, number, number];
    const savedAt = new Date(year, month - 1, day, hours, minutes, seconds).getTime();
    expect(savedAt).toBeGreaterThanOrEqual(Math.floor(before.getTime() / 1000) * 1000);
    expect(savedAt).toBeLessThanOrEqual(Date.now());
    const saved = await readFile((await download.path())!, "utf8");
    expect(saved.split("\n").sort()).toEqual(["one", "three", "two"]);

    await logs.getByRole("button", { name: "Copy logs" }).click();
    await expect(page.getByRole("status").filter({ hasText: "Copied" })).toHaveText("Copied 3 log lines");
    // Copy keeps the colours a terminal would show; the file holds the same lines as plain text.
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toContain("\u001b[32mthree\u001b[0m");
    expect(copied.replaceAll("\u001b[32m", "").replaceAll("\u001b[0m", "")).toBe(saved);
  });
});
