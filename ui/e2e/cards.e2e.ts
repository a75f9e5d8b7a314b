// Project cards in the browser against `corvel --serve`, with real services (sleep, printf).

import { readFile, writeFile } from "node:fs/promises";
import type { Locator, Page } from "@playwright/test";
import { expect as baseExpect, test } from "./corvel";

// Real services and a real browser on a shared machine: give each step room.
const expect = baseExpect.configure({ timeout: 15_000 });
test.describe.configure({ timeout: 120_000 });

interface ServiceSpec {
  name: string;
  command: string;
  folder?: string;
  port?: number;
  enabled?: boolean;
}

const project = (id: string, name: string, services: ServiceSpec[]) => ({
  id,
  name,
  services: services.map((s, i) => ({
    id: `${id}-s${i}`,
    name: s.name,
    command: s.command,
    cwd: "/tmp",
    ...(s.folder ? { folderLabel: s.folder } : {}),
    ...(s.port ? { port: s.port } : {}),
    enabled: s.enabled ?? true,
  })),
  createdAt: "2024-05-01T10:00:00+00:00",
});

const store = (...projects: ReturnType<typeof project>[]) => JSON.stringify(projects, null, 2);

/** A project's card, found by its header (named by the project, also while renaming). */
const card = (page: Page, name: string) =>
  page
    .getByRole("list", { name: "Projects" })
    .getByRole("listitem")
    .filter({ has: page.getByRole("button", { name, exact: true }) });

const headerOf = (cardLocator: Locator) =>
  cardLocator.getByRole("button", { expanded: true }).or(cardLocator.getByRole("button", { expanded: false }));

async function open(page: Page, url: string, name: string): Promise<Locator> {
  await page.goto(url);
  const found = card(page, name);
  await found.getByRole("button", { expanded: false }).click();
  await expect(found.getByRole("button", { expanded: true })).toBeVisible();
  return found;
}

const row = (cardLocator: Locator, name: string) => cardLocator.getByRole("listitem", { name, exact: true });

/** The services the core runs now, asked through the page's own bridge. */
const running = (page: Page) =>
  page.evaluate(async () => {
    const states = (await window.__CORVEL_HOST__!.invoke("list_running", {})) as { serviceId: string; status: string }[];
    return states.filter((s) => s.status === "running").map((s) => s.serviceId).sort();
  });

const shop = () =>
  project("p1", "Harbour Shop", [
    { name: "web", command: "sleep 60", folder: "shop/web", port: 4917 },
    { name: "api", command: "sleep 60", folder: "shop/api" },
    { name: "docs", command: "printf 'built\\n'", folder: "shop/api" },
  ]);

test.describe("project cards", () => {
  test("open by click and by keyboard, with the counts in the header", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(store(shop(), project("p2", "Field Notes", [])));
    await page.goto(corvel.url);
    const harbour = card(page, "Harbour Shop");
    const header = headerOf(harbour);
    await expect(header).toHaveAttribute("aria-expanded", "false");
    await expect(header).toContainText("0 / 3 running");
    await expect(header).toContainText("2 folders · 3 services");
    await expect(harbour.getByRole("listitem")).toHaveCount(0);

    await header.click();
    await expect(header).toHaveAttribute("aria-expanded", "true");
    await expect(harbour.getByRole("region", { name: "shop/api" }).getByRole("listitem")).toHaveText([/api/, /docs/]);

    const notes = card(page, "Field Notes");
    await headerOf(notes).focus();
    await page.keyboard.press("Enter");
    await expect(notes.getByText("No services in this project. Add a folder or delete the project.")).toBeVisible();
    await page.keyboard.press(" ");
    await expect(headerOf(notes)).toHaveAttribute("aria-expanded", "false");
    await expect(headerOf(notes)).toContainText("0 folders · 0 services");
  });

  test("a started service shows Starting…, then Running with its uptime, and its port opens a new tab", async ({ page, context, startCorvel }) => {
    const corvel = await startCorvel(store(shop()));
    // Hold the start request back, so that the in-between state can be seen.
    let release: (() => void) | null = null;
    await page.routeWebSocket(/\/bridge/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        if (release === null && typeof message === "string" && message.includes('"start_service"')) {
          release = () => server.send(message);
        } else server.send(message);
      });
      server.onMessage((message) => ws.send(message));
    });
    const harbour = await open(page, corvel.url, "Harbour Shop");
    const web = row(harbour, "web");

    const port = web.getByRole("button", { name: "Port 4917" });
    await expect(port).toBeDisabled();
    await expect(port).toHaveAttribute("title", "Port :4917");

    await web.getByRole("button", { name: "Start service" }).click();
    await expect(web.getByRole("img", { name: "Starting…" })).toBeVisible();
    await expect(web).toContainText("Starting…");
    await expect(web.getByRole("button", { name: "Stop service" })).toHaveAttribute("title", "Stop");
    release!();

    await expect(web.getByRole("img", { name: "Running" })).toBeVisible();
    await expect(headerOf(harbour)).toContainText("1 / 3 running");
    // The uptime counts on by itself.
    const uptime = web.getByText(/^\d+s$/);
    await expect(uptime).toHaveText(/^[01]s$/);
    await expect(uptime).toHaveText(/^[2-9]s$/, { timeout: 10000 });

    // The tab's page is not what this test is about: answer it here.
    await context.route("http://localhost:4917/**", (route) => route.fulfill({ body: "served", contentType: "text/plain" }));
    const chip = web.getByRole("button", { name: "Open localhost:4917" });
    await expect(chip).toHaveAttribute("title", "Open http://localhost:4917");
    const [tab] = await Promise.all([page.waitForEvent("popup"), chip.click()]);
    await tab.waitForLoadState();
    expect(tab.url()).toBe("http://localhost:4917/");
    await tab.close();

    await web.getByRole("button", { name: "Stop service" }).click();
    await expect(web).toContainText("Stopped");
    await expect(web.getByRole("button", { name: "Port 4917" })).toBeDisabled();

    // A service that prints and ends on its own is reported stopped by the core.
    const docs = row(harbour, "docs");
    await docs.getByRole("button", { name: "Start service" }).click();
    await expect(docs).toContainText("Stopped");
    await expect(docs.getByRole("button", { name: "Start service" })).toBeEnabled();
  });

  test("Stop all leaves every service Stopped; Play all skips a disabled service", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      store(
        project("p1", "Harbour Shop", [
          { name: "web", command: "sleep 60", folder: "shop" },
          { name: "api", command: "sleep 60", folder: "shop" },
          { name: "cron", command: "sleep 60", folder: "shop", enabled: false },
        ]),
      ),
    );
    const harbour = await open(page, corvel.url, "Harbour Shop");
    await expect(row(harbour, "cron").getByRole("button", { name: "Start service" })).toBeDisabled();

    await row(harbour, "web").getByRole("button", { name: "Start service" }).click();
    await expect(row(harbour, "web").getByText(/^\d+s$/)).toBeVisible();
    await expect(row(harbour, "api")).toContainText("Idle");
    await harbour.getByRole("button", { name: "Stop all" }).click();
    for (const name of ["web", "api", "cron"]) await expect(row(harbour, name)).toContainText("Stopped");
    await expect.poll(() => running(page)).toEqual([]);

    await harbour.getByRole("button", { name: "Play all" }).click();
    for (const name of ["web", "api"]) await expect(row(harbour, name).getByRole("img", { name: "Running" })).toBeVisible();
    await expect(row(harbour, "cron")).toContainText("Stopped");
    expect(await running(page)).toEqual(["p1-s0", "p1-s1"]);
    await expect(headerOf(harbour)).toContainText("2 / 2 running");

    await harbour.getByRole("button", { name: "Stop all" }).click();
    await expect.poll(() => running(page)).toEqual([]);
  });

  test("each deletion asks with the exact texts; Cancel changes nothing", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      store(
        project("p1", "Harbour Shop", [
          { name: "web", command: "sleep 60", folder: "shop/web" },
          { name: "api", command: "sleep 60", folder: "shop/api" },
          { name: "admin", command: "sleep 60", folder: "shop/web" },
        ]),
      ),
    );
    const stored = async () =>
      (JSON.parse(await readFile(corvel.storeFile, "utf8")) as ReturnType<typeof project>[]).map((p) => [
        p.name,
        p.services.map((s) => s.name),
      ]);
    const harbour = await open(page, corvel.url, "Harbour Shop");
    const dialog = page.getByRole("alertdialog");

    /** Asks, checks the question, cancels, then asks again and confirms. */
    const deleteWith = async (button: Locator, title: string, message: string) => {
      const before = await stored();
      await button.click();
      await expect(dialog).toHaveAccessibleName(title);
      await expect(dialog).toHaveAccessibleDescription(message);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await expect(dialog).toHaveCount(0);
      expect(await stored()).toEqual(before);
      await button.click();
      await dialog.getByRole("button", { name: "Delete", exact: true }).click();
      await expect(dialog).toHaveCount(0);
    };

    // A folder of one service that runs: every count in the singular.
    await row(harbour, "api").getByRole("button", { name: "Start service" }).click();
    await expect(row(harbour, "api").getByRole("img", { name: "Running" })).toBeVisible();
    await deleteWith(
      harbour.getByRole("button", { name: "Delete folder shop/api" }),
      "Delete folder",
      'Delete folder "shop/api" from Harbour Shop? 1 service will be removed. 1 service currently running will be stopped.',
    );
    await expect(harbour.getByRole("region", { name: "shop/api" })).toHaveCount(0);
    await expect.poll(stored).toEqual([["Harbour Shop", ["web", "admin"]]]);
    await expect.poll(() => running(page)).toEqual([]);

    await deleteWith(
      row(harbour, "admin").getByRole("button", { name: "Delete service" }),
      "Delete service",
      'Delete "admin" from Harbour Shop?',
    );
    await expect.poll(stored).toEqual([["Harbour Shop", ["web"]]]);
    await expect(row(harbour, "admin")).toHaveCount(0);

    await row(harbour, "web").getByRole("button", { name: "Start service" }).click();
    await expect(row(harbour, "web").getByRole("img", { name: "Running" })).toBeVisible();
    await deleteWith(
      harbour.getByRole("button", { name: "Delete project" }),
      "Delete project",
      'Delete project "Harbour Shop"? This cannot be undone. 1 service currently running will be stopped.',
    );
    await expect(card(page, "Harbour Shop")).toHaveCount(0);
    await expect.poll(stored).toEqual([]);
    await expect.poll(() => running(page)).toEqual([]);
  });

  test("a rename the core refuses shows its error and the old name", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(store(shop(), project("p2", "Field Notes", [])));
    await page.goto(corvel.url);
    const notes = card(page, "Field Notes");

    await notes.getByRole("button", { name: "Rename project" }).click();
    const field = notes.getByRole("textbox", { name: "Project name" });
    await expect(field).toBeFocused();
    await page.keyboard.type("Field Journal");
    await page.keyboard.press("Enter");
    await expect(notes).toHaveCount(0);
    await expect(card(page, "Field Journal")).toBeVisible();
    await expect(headerOf(card(page, "Field Journal"))).toHaveAttribute("aria-expanded", "false");
    const saved = JSON.parse(await readFile(corvel.storeFile, "utf8")) as { name: string }[];
    expect(saved.map((p) => p.name)).toEqual(["Harbour Shop", "Field Journal"]);

    // Someone else removed the project from the store meanwhile: the core refuses the change.
    await writeFile(corvel.storeFile, store(shop()));
    const journal = card(page, "Field Journal");
    await journal.getByRole("button", { name: "Rename project" }).click();
    await page.keyboard.type("Notes");
    await page.keyboard.press("Enter");
    await expect(page.getByRole("alert")).toHaveText("project p2 not found");
    await expect(journal).toBeVisible();
    await expect(journal.getByRole("textbox")).toHaveCount(0);
  });

  test("every status in three folders, long texts cut, the status column gone in a narrow window", async ({ page, startCorvel }, testInfo) => {
    const long = "a-service-with-a-name-far-too-long-for-any-row-of-this-card-to-show-whole";
    const corvel = await startCorvel(
      store(
        project("p1", "Harbour Shop — the storefront, its back office and every tool around them", [
          { name: "web", command: "sleep 60", folder: "shop/web", port: 4917 },
          { name: "api", command: "sleep 60", folder: "shop/api", port: 8080 },
          { name: long, command: `sleep 60 ${"--flag ".repeat(30)}`, folder: "shop/api" },
          { name: "seed", command: "exit 3", folder: "shop/db" },
          { name: "cron", command: "printf 'tick\\n'", folder: "shop/db" },
          { name: "mail", command: "sleep 60", folder: "shop/db", enabled: false },
        ]),
      ),
    );
    // The long-named service's start is held back, so that it shows "Starting…".
    await page.routeWebSocket(/\/bridge/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        if (typeof message === "string" && message.includes('"p1-s2"') && message.includes('"start_service"')) return;
        server.send(message);
      });
      server.onMessage((message) => ws.send(message));
    });
    await page.setViewportSize({ width: 1280, height: 800 });
    const harbour = await open(page, corvel.url, "Harbour Shop — the storefront, its back office and every tool around them");
    for (const name of ["web", "api", long, "seed", "cron"]) {
      await row(harbour, name).getByRole("button", { name: "Start service" }).click();
    }
    await expect(row(harbour, "web").getByRole("img", { name: "Running" })).toBeVisible();
    await expect(row(harbour, "api").getByRole("img", { name: "Running" })).toBeVisible();
    await expect(row(harbour, long).getByRole("img", { name: "Starting…" })).toBeVisible();
    await expect(row(harbour, "seed")).toContainText("Crashed");
    await expect(row(harbour, "cron")).toContainText("Stopped");
    await expect(row(harbour, "mail")).toContainText("Idle");
    await expect(headerOf(harbour)).toContainText("2 / 5 running");
    await expect(headerOf(harbour)).toContainText("3 folders · 6 services");

    // Long texts are cut inside the card: nothing pushes a row or the header past its edge.
    const cardBox = (await harbour.boundingBox())!;
    for (const part of [headerOf(harbour), row(harbour, long)]) {
      const box = (await part.boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual(cardBox.x + cardBox.width);
    }
    await expect(row(harbour, long).getByRole("button", { name: "Stop service" })).toBeInViewport();
    await page.screenshot({ path: testInfo.outputPath("cards-wide.png") });

    // The log panel of the chosen service sits between the folder groups and the action row.
    await row(harbour, "cron").getByRole("button", { name: "View logs" }).click();
    const logs = harbour.getByRole("region", { name: "Logs · cron" });
    await expect(logs).toContainText("tick");
    const [lastGroup, panel, actions] = await Promise.all([
      harbour.getByRole("region", { name: "shop/db" }).boundingBox(),
      logs.boundingBox(),
      harbour.getByRole("button", { name: "Play all" }).boundingBox(),
    ]);
    expect(lastGroup!.y + lastGroup!.height).toBeLessThanOrEqual(panel!.y);
    expect(panel!.y + panel!.height).toBeLessThanOrEqual(actions!.y);
    await page.screenshot({ path: testInfo.outputPath("cards-logs.png"), fullPage: true });
    await row(harbour, "cron").getByRole("button", { name: "View logs" }).click();
    await expect(logs).toHaveCount(0);

    await page.setViewportSize({ width: 560, height: 800 });
    await expect(row(harbour, "cron").getByText("Stopped", { exact: true })).toBeHidden();
    await expect(row(harbour, "web").getByText(/^\d+s$/)).toBeHidden();
    await expect(row(harbour, "cron").getByRole("button", { name: "Start service" })).toBeInViewport();
    await page.screenshot({ path: testInfo.outputPath("cards-narrow.png") });

    await page.setViewportSize({ width: 1280, height: 800 });
    await harbour.getByRole("button", { name: "Stop all" }).click();
    await expect.poll(() => running(page)).toEqual([]);
  });
});
