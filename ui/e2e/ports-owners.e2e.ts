// Ports as services really use them: the port a service listens on against the one it was
// given, who holds each listed port, and a start on a port that is already taken.

import type { Page } from "@playwright/test";
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:net";
import { expect, freePort, test, type CorvelServer } from "./corvel";

const PROJECT = "Harbour Shop";
const ID_BASE = "5e2a9c1d-0000-4000-8000-0000000007";

interface StoredService {
  name: string;
  command: string;
  port?: number;
}

/** A store of one project whose services run in /tmp, under one folder "shop". */
function store(services: StoredService[]): string {
  return JSON.stringify([
    {
      id: `${ID_BASE}01`,
      name: PROJECT,
      services: services.map((s, i) => ({
        id: `${ID_BASE}${String(10 + i).padStart(2, "0")}`,
        cwd: "/tmp",
        folderLabel: "shop",
        enabled: true,
        ...s,
      })),
      createdAt: "2026-01-01T00:00:00+00:00",
    },
  ]);
}


const servers: Server[] = [];
test.afterEach(async () => {
  await Promise.all(servers.splice(0).map((server) => new Promise((r) => server.close(r))));
});

const httpServer = (port: number) => `exec python3 -m http.server ${port} --bind 127.0.0.1`;
const row = (page: Page, name: string) => page.getByRole("listitem", { name });

async function open(page: Page, url: string) {
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(url);
  await page.getByText(PROJECT, { exact: true }).click();
}

/** A project whose one service, api, serves HTTP on a free port: started, and seen listening. */
async function listeningApi(page: Page, startCorvel: (store?: string) => Promise<CorvelServer>) {
  const port = await freePort();
  const corvel = await startCorvel(store([{ name: "api", command: httpServer(port), port }]));
  await open(page, corvel.url);
  const api = row(page, "api");
  await api.getByRole("button", { name: "Start service" }).click();
  await expect(api.getByRole("img", { name: `Listening on :${port}` })).toBeVisible({ timeout: 15_000 });
  return { corvel, port, api };
}

async function openPorts(page: Page) {
  await page.getByRole("button", { name: "Ports" }).click();
  const panel = page.getByRole("dialog", { name: "Open ports" });
  await expect(panel).toBeVisible();
  await expect(panel.getByRole("button", { name: "Refresh" })).toBeEnabled();
  return panel;
}

// A row's text runs its cells together (":3000node4321…"): the port ends where the digits do.
const rowOf = (page: Page, port: number) => page.getByRole("row").filter({ hasText: new RegExp(`^:${port}(?!\\d)`) });

test.describe("the ports a service really uses", () => {
  test("a service listening elsewhere than its port offers to keep the real one", async ({ page, startCorvel }) => {
    const given = await freePort();
    let real = await freePort();
    while (real === given) real = await freePort();
    const corvel = await startCorvel(store([{ name: "docs", command: httpServer(real), port: given }]));
    await open(page, corvel.url);

    const docs = row(page, "docs");
    await docs.getByRole("button", { name: "Start service" }).click();
    await expect(docs.getByRole("img", { name: "Running" })).toBeVisible();
    await expect(docs.getByRole("img", { name: "Not listening yet" })).toBeVisible();
    // The core notices the listener on its next look at the run's processes.
    await expect(docs.getByRole("button", { name: `Open localhost:${real}` })).toBeVisible({ timeout: 15_000 });
    await expect(docs.getByRole("img", { name: "Not listening yet" })).toHaveAttribute("title", "Not listening yet");
    await expect(docs.getByRole("button", { name: `Open localhost:${given}` })).toBeVisible();
    const offer = docs.getByRole("button", { name: `Use :${real}`, exact: true });
    await expect(offer).toBeVisible();
    await page.screenshot({ path: test.info().outputPath("real-port-web.png") });

    await offer.click();
    await expect
      .poll(async () => JSON.parse(await readFile(corvel.storeFile, "utf8"))[0].services[0].port)
      .toBe(real);
    await expect(docs.getByRole("img", { name: `Listening on :${real}` })).toBeVisible();
    await expect(docs.getByRole("img", { name: "Not listening yet" })).toHaveCount(0);
    await expect(offer).toHaveCount(0);
    // One chip left: the configured port is the real one now.
    await expect(docs.getByRole("button", { name: /^Open localhost:/ })).toHaveCount(1);

    await docs.getByRole("button", { name: "Stop service" }).click();
    await expect(docs.getByRole("img", { name: "Stopped" })).toBeVisible();
  });
});

test.describe("who holds a port", () => {
  test("the panel names a service's port by service and project, and Corvel's own as this server", async ({
    page,
    startCorvel,
  }) => {
    const { corvel, port, api } = await listeningApi(page, startCorvel);

    const panel = await openPorts(page);
    await expect(rowOf(page, port)).toContainText(`api · ${PROJECT}`);

    const own = rowOf(page, Number(new URL(corvel.origin).port));
    await expect(own).toContainText("Corvel (this server)");
    for (const name of ["Kill", "Force-kill (SIGKILL)"]) {
      const button = own.getByRole("button", { name, exact: true });
      await expect(button).toBeDisabled();
      await expect(button).toHaveAttribute("title", "Ending Corvel here would close this dashboard");
    }

    const all = Number(/^(\d+) listening/.exec((await panel.getByText(/^\d+ listening$/).textContent()) ?? "")?.[1]);
    expect(all).toBeGreaterThanOrEqual(2);
    await panel.getByRole("searchbox", { name: "Filter ports" }).fill(PROJECT.toUpperCase());
    await expect(panel.getByText(`1 of ${all} listening`, { exact: true })).toBeVisible();
    await expect(panel.getByRole("row")).toHaveCount(2);
    await expect(rowOf(page, port)).toBeVisible();
    await page.screenshot({ path: test.info().outputPath("ports-owners-web.png") });

    await panel.getByRole("searchbox", { name: "Filter ports" }).fill("");
    await expect(panel.getByText(`${all} listening`, { exact: true })).toBeVisible();
    await page.keyboard.press("Escape");
    await api.getByRole("button", { name: "Stop service" }).click();
  });

  test("a running service's port is stopped as the service: asked, stopped through the core, its log marked", async ({
    page,
    startCorvel,
  }) => {
    const { port, api } = await listeningApi(page, startCorvel);
    await api.getByRole("button", { name: "View logs" }).click();
    const logs = page.getByRole("region", { name: "Logs · api" });

    const panel = await openPorts(page);
    const owned = rowOf(page, port);
    await expect(owned.getByRole("button", { name: "Kill", exact: true })).toHaveCount(0);
    await expect(owned.getByRole("button", { name: "Force-kill (SIGKILL)" })).toBeVisible();
    await owned.getByRole("button", { name: "Stop service", exact: true }).click();
    const question = page.getByRole("alertdialog", { name: "Stop service" });
    await expect(question).toHaveAccessibleDescription(`:${port} belongs to api in ${PROJECT}. Stop the service?`);
    await page.screenshot({ path: test.info().outputPath("ports-stop-service-question.png") });
    await question.getByRole("button", { name: "Cancel" }).click();
    await expect(question).toHaveCount(0);
    await expect(api.getByRole("img", { name: "Running" })).toBeVisible();

    await owned.getByRole("button", { name: "Stop service", exact: true }).click();
    await question.getByRole("button", { name: "Stop service" }).click();
    await expect(owned).toHaveCount(0, { timeout: 15_000 });
    await expect(panel).toBeVisible();
    await page.keyboard.press("Escape");
    await expect(api.getByRole("img", { name: "Stopped" })).toBeVisible();
    await expect(logs.getByText("— stopped —", { exact: true })).toBeVisible();
  });

  test("a service ended from the ports panel says how in a log view opened afterwards", async ({ page, startCorvel }) => {
    const { port, api } = await listeningApi(page, startCorvel);
    await openPorts(page);
    await rowOf(page, port).getByRole("button", { name: "Force-kill (SIGKILL)" }).click();
    await page.getByRole("alertdialog", { name: "Force-kill process" }).getByRole("button", { name: "Force-kill", exact: true }).click();
    await expect(rowOf(page, port)).toHaveCount(0, { timeout: 15_000 });
    await page.keyboard.press("Escape");
    await expect(api.getByRole("img", { name: "Crashed" })).toBeVisible();

    await api.getByRole("button", { name: "View logs" }).click();
    const logs = page.getByRole("region", { name: "Logs · api" });
    await expect(logs.getByText("— ended by SIGKILL —", { exact: true })).toBeVisible();
    await expect(logs.getByText(/^— ended by/)).toHaveCount(1);
  });

  test("a start on a port another process holds is refused and can be made anyway", async ({ page, startCorvel }) => {
    const port = await freePort();
    const holder = createServer();
    servers.push(holder);
    await new Promise<void>((resolve) => holder.listen(port, "127.0.0.1", resolve));
    const command = (await readFile(`/proc/${process.pid}/comm`, "utf8")).trim();

    const corvel = await startCorvel(store([{ name: "web", command: "exec sleep 60", port }]));
    await open(page, corvel.url);
    const web = row(page, "web");
    await web.getByRole("button", { name: "View logs" }).click();
    const logs = page.getByRole("region", { name: "Logs · web" });
    await expect(logs).toBeVisible();
    await web.getByRole("button", { name: "Start service" }).click();

    const why = `Port ${port} is already in use by ${command} (pid ${process.pid})`;
    await expect(page.getByRole("alert")).toHaveText(`Failed to start web: ${why}`);
    await expect(web.getByRole("img", { name: "Running" })).toHaveCount(0);
    // Why stays with the row and in its log once the notification has gone.
    await expect(web.getByRole("img", { name: "Crashed" })).toBeVisible();
    await expect(web).toHaveAttribute("title", `Not started: ${why}`);
    await expect(logs).toContainText(`— not started: ${why} —`);
    const dim = (await logs.getByText(/^— not started: /).evaluate((el) => getComputedStyle(el).color)).match(/[\d.]+/g)!;
    expect(Number(dim[3])).toBeLessThan(1);
    await page.screenshot({ path: test.info().outputPath("refused-start-web.png") });
    await expect(web.getByRole("button", { name: "Free port and start", exact: true })).toBeVisible();
    const anyway = web.getByRole("button", { name: "Start anyway", exact: true });
    await expect(anyway).toBeVisible();

    await anyway.click();
    await expect(web.getByRole("img", { name: "Running" })).toBeVisible();
    await expect(web.getByRole("button", { name: "Free port and start" })).toHaveCount(0);
    await expect(anyway).toHaveCount(0);
    // The test's listener is untouched.
    expect(holder.listening).toBe(true);
    await web.getByRole("button", { name: "Stop service" }).click();
  });
});
