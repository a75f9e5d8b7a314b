// A project that comes up as a whole, in the browser against `corvel --serve`: Play all starts
// services after what they depend on, rows say what they wait for and when they are ready,
// Stop all ends them, and a dependency that crashes blocks what waits for it.

import type { Locator, Page } from "@playwright/test";
import { expect as baseExpect, freePort, test } from "./corvel";

const expect = baseExpect.configure({ timeout: 20_000 });
test.describe.configure({ timeout: 120_000 });

interface Spec {
  name: string;
  command: string;
  port?: number;
  dependsOn?: string[];
}

const store = (services: Spec[]) =>
  JSON.stringify([
    {
      id: "p1",
      name: "Harbour Shop",
      services: services.map((s) => ({
        id: s.name,
        name: s.name,
        command: s.command,
        cwd: "/tmp",
        ...(s.port ? { port: s.port } : {}),
        enabled: true,
        ...(s.dependsOn ? { dependsOn: s.dependsOn } : {}),
      })),
      createdAt: "2024-05-01T10:00:00+00:00",
    },
  ]);

const serving = (port: number) => `exec python3 -m http.server ${port} --bind 127.0.0.1`;

async function open(page: Page, url: string): Promise<Locator> {
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(url);
  const card = page.getByRole("list", { name: "Projects" }).getByRole("listitem").filter({
    has: page.getByRole("button", { name: "Harbour Shop", exact: true }),
  });
  await card.getByRole("button", { expanded: false }).click();
  await expect(card.getByRole("button", { expanded: true })).toBeVisible();
  return card;
}

const row = (card: Locator, name: string) => card.getByRole("listitem", { name, exact: true });

interface State {
  serviceId: string;
  status: string;
  startedAt?: string;
  readyAt?: string;
}

const listRunning = (page: Page) =>
  page.evaluate(async () => (await window.__CORVEL_HOST__!.invoke("list_running", {})) as State[]);

test.describe("a project that comes up as a whole", () => {
  test("Play all starts each service after what it depends on; Stop all ends them all", async ({ page, startCorvel }) => {
    const [dbPort, apiPort, webPort] = [await freePort(), await freePort(), await freePort()];
    const corvel = await startCorvel(
      store([
        // A database that takes a moment before it listens, as real ones do.
        { name: "db", command: `sleep 1.5; ${serving(dbPort)}`, port: dbPort },
        { name: "api", command: `sleep 0.5; ${serving(apiPort)}`, port: apiPort, dependsOn: ["db"] },
        { name: "web", command: serving(webPort), port: webPort, dependsOn: ["api"] },
      ]),
    );
    const card = await open(page, corvel.url);
    await expect(row(card, "api").getByText("after db", { exact: true })).toBeVisible();
    await expect(row(card, "web").getByText("after api", { exact: true })).toBeVisible();
    await expect(row(card, "db").getByText(/^after /)).toHaveCount(0);

    const clicked = Date.now();
    await card.getByRole("button", { name: "Play all" }).click();
    await expect(row(card, "web")).toContainText("Waiting for api");
    await expect(row(card, "api")).toContainText("Waiting for db");
    await page.screenshot({ path: test.info().outputPath("waiting-rows.png") });

    for (const name of ["db", "api", "web"]) await expect(row(card, name).getByText("Ready", { exact: true })).toBeVisible();
    const allReady = Date.now() - clicked;
    await expect(row(card, "web").getByText("Ready", { exact: true })).toHaveAttribute("title", /^Ready in \d+\.\d s$/);
    await page.screenshot({ path: test.info().outputPath("ready-rows.png") });

    // Each started only once what it depends on was ready.
    const listed = await listRunning(page);
    const state = (id: string) => listed.find((s) => s.serviceId === id)!;
    const at = (t?: string) => Date.parse(t!);
    expect(listed).toHaveLength(3);
    expect(at(state("db").readyAt)).toBeLessThanOrEqual(at(state("api").startedAt));
    expect(at(state("api").readyAt)).toBeLessThanOrEqual(at(state("web").startedAt));
    const ownStarts = ["db", "api", "web"].reduce((sum, id) => sum + at(state(id).readyAt) - at(state(id).startedAt), 0);
    const firstStartToLastReady = at(state("web").readyAt) - at(state("db").startedAt);
    console.log(
      `Play all to the last ready: ${allReady} ms as the page saw it, ${firstStartToLastReady} ms by the core's ` +
        `time stamps; the services' own start times add up to ${ownStarts} ms`,
    );

    await card.getByRole("button", { name: "Stop all" }).click();
    for (const name of ["db", "api", "web"]) await expect(row(card, name)).toContainText("Stopped");
    await expect.poll(() => listRunning(page)).toEqual([]);
  });

  test("a dependency that crashes blocks its dependent, which can still be started alone", async ({ page, startCorvel }) => {
    const dbPort = await freePort();
    const corvel = await startCorvel(
      store([
        { name: "db", command: "sleep 0.3; echo 'FATAL: data directory is missing' >&2; exit 1", port: dbPort },
        { name: "api", command: "exec sleep 60", dependsOn: ["db"] },
      ]),
    );
    const card = await open(page, corvel.url);
    await row(card, "api").getByRole("button", { name: "Start service" }).click();
    await expect(row(card, "api")).toContainText("Blocked: db crashed");
    await expect(row(card, "db")).toContainText("Crashed");
    await page.screenshot({ path: test.info().outputPath("blocked-row.png") });

    await row(card, "api").getByRole("button", { name: "Start anyway" }).click();
    await expect(row(card, "api").getByRole("img", { name: "Running" })).toBeVisible();
    await expect(row(card, "db")).toContainText("Crashed");
    expect((await listRunning(page)).map((s) => s.serviceId)).toEqual(["api"]);
  });

  test("the edit dialog sets what a service starts after and when it is ready; a circle is refused in it", async ({
    page,
    startCorvel,
  }) => {
    const corvel = await startCorvel(
      store([
        { name: "db", command: "exec sleep 60", port: 5432 },
        { name: "migrate", command: "exit 0" },
        { name: "api", command: "exec sleep 60", port: 4000, dependsOn: ["db"] },
      ]),
    );
    const card = await open(page, corvel.url);
    await row(card, "migrate").getByRole("button", { name: "Edit service" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit service" });
    const readyWhen = dialog.getByRole("combobox", { name: "Ready when" });
    await expect(readyWhen).toHaveValue(/.+/);
    await readyWhen.selectOption({ label: "Finished successfully" });
    await dialog.getByRole("button", { name: "Save" }).click();
    await expect(dialog).toHaveCount(0);

    await row(card, "api").getByRole("button", { name: "Edit service" }).click();
    const starts = dialog.getByRole("group", { name: "Starts after" });
    await expect(starts.getByRole("checkbox", { name: "db" })).toBeChecked();
    await starts.getByRole("checkbox", { name: "migrate" }).check();
    await readyWhen.selectOption({ label: "An HTTP check passes…" });
    await dialog.getByRole("textbox", { name: "Path to check" }).fill("/health");
    await page.screenshot({ path: test.info().outputPath("edit-dialog-dependencies.png") });
    await dialog.getByRole("button", { name: "Save" }).click();
    await expect(dialog).toHaveCount(0);
    await expect(row(card, "api").getByText("after db, migrate", { exact: true })).toBeVisible();
    const stored = await page.evaluate(
      async () => ((await window.__CORVEL_HOST__!.invoke("list_projects", {})) as { services: object[] }[])[0]!.services,
    );
    expect(stored).toMatchObject([
      { id: "db" },
      { id: "migrate", readyWhen: { kind: "completed" } },
      { id: "api", dependsOn: ["db", "migrate"], readyWhen: { kind: "http", path: "/health" } },
    ]);
    expect(stored[0]).not.toHaveProperty("readyWhen");

    // db after api, which is after db: the core refuses, the dialog stays open and says why.
    await row(card, "db").getByRole("button", { name: "Edit service" }).click();
    await dialog.getByRole("group", { name: "Starts after" }).getByRole("checkbox", { name: "api" }).check();
    await dialog.getByRole("button", { name: "Save" }).click();
    await expect(dialog.getByRole("alert")).toHaveText(/^(db and api|api and db) depend on each other in a circle$/);
    await expect(dialog).toBeVisible();
  });

  test("a service whose server died while it runs says Stopped listening, without any dependencies", async ({
    page,
    startCorvel,
  }) => {
    const port = await freePort();
    const corvel = await startCorvel(
      // The server inside dies; the watcher around it lives on, as nodemon does after a crash.
      store([{ name: "site", command: `python3 -m http.server ${port} --bind 127.0.0.1 & sleep 2; kill $!; exec sleep 60`, port }]),
    );
    const card = await open(page, corvel.url);
    await row(card, "site").getByRole("button", { name: "Start service" }).click();
    await expect(row(card, "site").getByRole("img", { name: `Listening on :${port}` })).toBeVisible();
    // Outside any order of starts it shows no readiness, only the loss.
    await expect(row(card, "site").getByText("Ready", { exact: true })).toHaveCount(0);
    const lost = row(card, "site").getByText("Stopped listening", { exact: true });
    await expect(lost).toBeVisible();
    await expect(lost).toHaveAttribute("title", /^Since \d\d:\d\d:\d\d$/);
    await expect(row(card, "site").getByRole("img", { name: "Not listening yet" })).toHaveCount(0);
    await expect(row(card, "site").getByRole("img", { name: "Running" })).toBeVisible();
    await page.screenshot({ path: test.info().outputPath("stopped-listening-row.png") });
  });
});
