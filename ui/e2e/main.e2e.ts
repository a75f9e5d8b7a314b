import type { Page } from "@playwright/test";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { extname, join } from "node:path";
import { dirname } from "node:path";
import { corvelBinary, expect, test } from "./corvel";

const emptyStateTexts = [
  "Your local environments, all in one place.",
  "Drop a project folder. Corvel detects the services inside, groups them by repo, and lets you start everything with one click — no config files, no terminal hopping.",
  "Drop a folder here",
  "or browse for one — we'll auto-detect the services inside.",
  "Anywhere on the window, or click browse.",
  "We auto-detect",
  "package.json, Cargo.toml, manage.py, docker-compose…",
  "Run everything",
  "Start/stop services with one click. Logs streamed live.",
  "Auto-detected stacks",
  "More on the way",
];

/** Holds every bridge message from the program until release() is called. */
async function holdBridgeAnswers(page: Page) {
  let held = true;
  const waiting: (() => void)[] = [];
  await page.routeWebSocket(/\/bridge/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((message) => server.send(message));
    server.onMessage((message) => {
      if (held) waiting.push(() => ws.send(message));
      else ws.send(message);
    });
  });
  return () => {
    held = false;
    waiting.splice(0).forEach((send) => send());
  };
}

async function openFolderBrowser(page: Page) {
  await page.getByRole("button", { name: "Add folder" }).click();
  const browser = page.getByRole("dialog", { name: "Choose a folder" });
  await expect(browser).toBeVisible();
  return browser;
}

test.describe("the main view in the browser", () => {
  test("shows the loading line only while loading, then the empty state with every text", async ({ page, startCorvel }) => {
    const corvel = await startCorvel();
    const release = await holdBridgeAnswers(page);
    await page.goto(corvel.url);
    await expect(page.getByText("Loading projects…")).toBeVisible();
    await expect(page.getByText("Drop a folder here")).toHaveCount(0);

    release();
    await expect(page.getByText("Loading projects…")).toHaveCount(0);
    for (const text of emptyStateTexts) await expect(page.getByText(text, { exact: true })).toBeVisible();
    await expect(page.getByRole("heading", { name: "Drop a folder", exact: true })).toBeVisible();
    await expect(page.getByRole("heading", { name: "Corvel" })).toBeVisible();
    await expect(page.getByText("v0.1")).toBeVisible();
    await expect(page.getByRole("button", { name: "Ports" })).toHaveAttribute("title", "See open ports");
    const stacks = page.getByRole("list", { name: "Auto-detected stacks" }).getByRole("listitem");
    await expect(stacks).toHaveText([
      "Next.jsnpm run dev",
      "Vitenpm run dev",
      "Strapinpm run develop",
      "Dockerdocker compose up",
      "Djangopython manage.py runserver",
      "Pythonpython main.py",
      "Rustcargo run",
      "Nodenpm run dev / npm start",
    ]);
    await expect(page.getByRole("alert")).toHaveCount(0);
  });

  test("a folder chosen in the folder browser is analysed and held for review", async ({ page, startCorvel }) => {
    const corvel = await startCorvel();
    await mkdir(join(corvel.home, "shop"));
    await writeFile(
      join(corvel.home, "shop", "package.json"),
      JSON.stringify({ scripts: { dev: "vite", start: "node server.js" }, dependencies: { vite: "5" } }),
    );
    await page.goto(corvel.url);
    await expect(page.getByText("Drop a folder here")).toBeVisible();

    // "browse for one" opens the same browser as the header's button.
    await page.getByRole("button", { name: "browse for one" }).click();
    const browser = page.getByRole("dialog", { name: "Choose a folder" });
    await expect(browser.getByText(corvel.home, { exact: true })).toBeVisible();
    await browser.getByRole("button", { name: "shop", exact: true }).click();
    await expect(browser.getByText(join(corvel.home, "shop"), { exact: true })).toBeVisible();
    await browser.getByRole("button", { name: "Choose this folder" }).click();

    await expect(browser).toHaveCount(0);
    await expect(page.getByRole("dialog", { name: "Folder analyzed" })).toBeVisible();
  });

  test("a detection that fails shows the core's text, and the notification goes by itself", async ({ page, startCorvel }) => {
    const corvel = await startCorvel();
    const notes = join(corvel.home, "notes");
    await mkdir(notes);
    await page.goto(corvel.url);

    const browser = await openFolderBrowser(page);
    await browser.getByRole("button", { name: "notes", exact: true }).click();
    await expect(browser.getByText(notes, { exact: true })).toBeVisible();
    // The folder turns into a file before it is chosen.
    await rm(notes, { recursive: true });
    await writeFile(notes, "not a folder");
    await browser.getByRole("button", { name: "Choose this folder" }).click();

    const alert = page.getByRole("alert").filter({ hasText: "is not a directory" });
    await expect(alert).toHaveText(`${notes} is not a directory`);
    await expect(page.getByText("Analyzing…")).toHaveCount(0);
    // Notifications leave on their own after 4.5 s.
    await expect(alert).toHaveCount(0, { timeout: 8000 });
  });

  test("a notification can be dismissed at once", async ({ page, startCorvel }) => {
    const corvel = await startCorvel("{ not json");
    await page.goto(corvel.url);
    const alert = page.getByRole("alert");
    await expect(alert).toHaveText(`Failed to load projects: failed to parse db file at ${corvel.storeFile}`);
    await alert.getByRole("button", { name: "Dismiss" }).click();
    await expect(alert).toHaveCount(0, { timeout: 2000 });
  });

  test("a file dropped from the desktop opens the folder browser; leaving the page stops nothing", async ({ page, startCorvel }) => {
    const corvel = await startCorvel();
    await page.goto(corvel.url);
    await expect(page.getByText("Drop a folder here")).toBeVisible();

    const files = await page.evaluateHandle(() => {
      const data = new DataTransfer();
      data.items.add(new File(["{}"], "package.json", { type: "application/json" }));
      return data;
    });
    await page.dispatchEvent("main", "dragenter", { dataTransfer: files });
    await page.dispatchEvent("main", "dragover", { dataTransfer: files });
    await page.dispatchEvent("main", "drop", { dataTransfer: files });
    await expect(page.getByRole("dialog", { name: "Choose a folder" })).toBeVisible();

    // Closing the tab asks nothing (no beforeunload) and the program keeps serving.
    let asked = false;
    page.on("dialog", (dialog) => {
      asked = true;
      void dialog.dismiss();
    });
    await page.close({ runBeforeUnload: true });
    expect(asked).toBe(false);
    const again = await page.context().newPage();
    await again.goto(corvel.url);
    await expect(again.getByText("Drop a folder here")).toBeVisible();
  });
});

test.describe("the page outside any host", () => {
  let server: Server;
  let address = "";

  test.beforeAll(async () => {
    // The built page files as any static server would serve them: no bridge is injected.
    const dist = join(dirname(corvelBinary), "page", "dist");
    const types: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
    // Node ignores a handler's promise, so every failure is answered inside it.
    const serve = async (request: IncomingMessage, response: ServerResponse) => {
      try {
        const pathname = new URL(request.url ?? "/", "http://x").pathname;
        const file = pathname === "/" ? "index.html" : pathname;
        const body = await readFile(join(dist, file));
        response.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
        response.end(body);
      } catch {
        response.writeHead(404).end();
      }
    };
    server = createServer((request, response) => void serve(request, response));
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    const port = (server.address() as { port: number }).port;
    address = `http://127.0.0.1:${port}/`;
  });

  test.afterAll(() => new Promise<void>((r) => server.close(() => r())));

  test("says to start the desktop host, shows the empty state and never loads", async ({ page, context }) => {
    await context.route(/^https:\/\/(api|cdn)\.fontshare\.com\//, (route) => route.abort());
    await page.goto(address);
    await expect(page.getByRole("status").filter({ hasText: "Not running inside the Corvel host" })).toBeVisible();
    await expect(page.getByText("Drop a folder here")).toBeVisible();
    await expect(page.getByText("Loading projects…")).toHaveCount(0);

    await page.getByRole("button", { name: "Add folder" }).click();
    await expect(page.getByRole("alert")).toHaveText("Corvel must run inside its desktop host to add folders.");
    await expect(page.getByRole("dialog")).toHaveCount(0);
  });
});
