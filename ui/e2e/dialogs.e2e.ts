// The detection review and service edit dialogs against `corvel --serve`: folders are real
// folders in the test's home, picked through the in-page folder browser, and what the dialogs
// store is read back from the core with list_projects.

import type { Page } from "@playwright/test";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { expect, test } from "./corvel";
import type { Project } from "../src/state/types";

/** Writes `files` (relative path to content) under home/name. */
async function makeFolder(home: string, name: string, files: Record<string, string>) {
  const root = join(home, name);
  await mkdir(root, { recursive: true });
  for (const [path, content] of Object.entries(files)) {
    await mkdir(dirname(join(root, path)), { recursive: true });
    await writeFile(join(root, path), content);
  }
  return root;
}

const packageJson = (content: object) => JSON.stringify(content, null, 2);

/** The header's "Add folder", then the folder browser from the home folder down to `name`. */
async function addFolder(page: Page, home: string, name: string) {
  await page.getByRole("banner").getByRole("button", { name: "Add folder" }).click();
  const browser = page.getByRole("dialog", { name: "Choose a folder" });
  await expect(browser.getByText(home, { exact: true })).toBeVisible();
  await browser.getByRole("button", { name, exact: true }).click();
  await expect(browser.getByText(join(home, name), { exact: true })).toBeVisible();
  await page.screenshot({ path: "test-results/folder-browser-web.png" });
  await browser.getByRole("button", { name: "Choose this folder" }).click();
  await expect(browser).toHaveCount(0);
}

/** Opens a project card (cards may start folded) so that its service rows show. */
async function unfold(page: Page, project: string) {
  const card = page
    .getByRole("list", { name: "Projects" })
    .getByRole("listitem")
    .filter({ has: page.getByRole("heading", { name: project, exact: true }) });
  const header = card.getByRole("button", { name: project }).first();
  if ((await header.getAttribute("aria-expanded")) === "false") await header.click();
  await expect(header).toHaveAttribute("aria-expanded", "true");
}

const listProjects = (page: Page) =>
  page.evaluate(() => window.__CORVEL_HOST__!.invoke("list_projects", {})) as Promise<Project[]>;

const stored = (id: string, name: string, services: { name: string; command: string; cwd: string; port?: number }[]) => ({
  id,
  name,
  services: services.map((s, i) => ({ id: `${id}-s${i}`, ...s, enabled: true })),
  createdAt: "2026-01-05T09:00:00+00:00",
});

test.describe("detection dialog", () => {
  test("reviews a picked folder and creates the project from it", async ({ page, startCorvel }) => {
    const corvel = await startCorvel();
    const root = await makeFolder(corvel.home, "harbour-shop", {
      "package.json": packageJson({ scripts: { dev: "vite", start: "node server.js" } }),
      "Cargo.toml": "[package]\nname = \"shop\"\n",
      "frontend/package.json": packageJson({ devDependencies: { vite: "^5.0.0" } }),
    });
    await page.goto(corvel.url);
    await addFolder(page, corvel.home, "harbour-shop");

    const dialog = page.getByRole("dialog", { name: "Folder analyzed" });
    await expect(dialog).toHaveAccessibleDescription("harbour-shop — 3 services detected");
    await expect(dialog.getByRole("list", { name: "Detected services" }).getByRole("listitem")).toHaveText([
      "harbour-shopnpm run dev",
      "Rustcargo run",
      "Frontend (Vite)npm run dev:5173",
    ]);
    await expect(dialog.getByRole("radio", { name: "Create new project" })).toBeChecked();
    await expect(dialog.getByText("Default name: harbour-shop")).toBeVisible();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: "test-results/detection-dialog-web.png" });

    await dialog.getByRole("button", { name: "Create project" }).click();
    await expect(dialog).toHaveCount(0);
    const card = page.getByRole("list", { name: "Projects" }).getByRole("heading", { name: "harbour-shop" });
    await expect(card).toBeVisible();

    const projects = await listProjects(page);
    expect(projects.map((p) => p.name)).toEqual(["harbour-shop"]);
    expect(projects[0]!.services.map((s) => [s.name, s.command, s.cwd, s.folderLabel, s.port ?? null])).toEqual([
      ["harbour-shop", "npm run dev", root, "harbour-shop", null],
      ["Rust", "cargo run", root, "harbour-shop", null],
      ["Frontend (Vite)", "npm run dev", join(root, "frontend"), "harbour-shop/frontend", 5173],
    ]);
  });

  test("a detected service can be left out; the button says how many are taken", async ({ page, startCorvel }) => {
    const corvel = await startCorvel();
    await makeFolder(corvel.home, "harbour-shop", {
      "package.json": packageJson({ scripts: { dev: "vite" } }),
      "Cargo.toml": "[package]\nname = \"shop\"\n",
    });
    await page.goto(corvel.url);
    await addFolder(page, corvel.home, "harbour-shop");
    const dialog = page.getByRole("dialog", { name: "Folder analyzed" });
    const detected = dialog.getByRole("list", { name: "Detected services" });
    await expect(detected.getByRole("checkbox")).toHaveCount(2);
    await detected.getByRole("checkbox", { name: "Rust" }).uncheck();
    await expect(dialog.getByRole("button", { name: "Create project", exact: true })).toHaveCount(0);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: "test-results/detection-dialog-left-out.png" });
    await dialog.getByRole("button", { name: "Create project with 1 of 2 services" }).click();
    await expect(dialog).toHaveCount(0);
    const projects = await listProjects(page);
    expect(projects[0]!.services.map((s) => s.name)).toEqual(["harbour-shop"]);
  });

  test("a folder without services and with only an example env file still makes an empty project", async ({
    page,
    startCorvel,
  }) => {
    const corvel = await startCorvel();
    await makeFolder(corvel.home, "notes", { ".env.example": "TOKEN=\n" });
    await page.goto(corvel.url);
    await addFolder(page, corvel.home, "notes");

    const dialog = page.getByRole("dialog", { name: "Folder analyzed" });
    await expect(dialog).toHaveAccessibleDescription("notes — 0 services detected");
    await expect(
      dialog.getByText("No services detected in this folder. You can still create the project and add services manually."),
    ).toBeVisible();
    await expect(dialog.getByText("Missing .env file (.env.example exists)", { exact: true })).toBeVisible();
    // Nothing stored yet: only a new project can be made.
    const existing = dialog.getByRole("radio", { name: "Add to existing project" });
    await expect(existing).toBeDisabled();
    await expect(existing).toHaveAccessibleDescription("No existing projects yet");

    await dialog.getByRole("button", { name: "Create project" }).click();
    await expect(page.getByRole("list", { name: "Projects" }).getByRole("heading", { name: "notes" })).toBeVisible();
    const projects = await listProjects(page);
    expect(projects.map((p) => [p.name, p.services])).toEqual([["notes", []]]);
  });

  test("adds a second folder to the project chosen in the drop-down", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      JSON.stringify([
        stored("p1", "Harbour", [{ name: "api", command: "npm run dev", cwd: "/srv/harbour" }]),
        stored("p2", "Field Notes", [{ name: "docs", command: "npm run docs", cwd: "/srv/notes" }]),
      ]),
    );
    const root = await makeFolder(corvel.home, "blog", { "package.json": packageJson({ scripts: { start: "node ." } }) });
    await page.goto(corvel.url);
    await expect(page.getByRole("list", { name: "Projects" }).getByRole("heading")).toHaveCount(2);
    await addFolder(page, corvel.home, "blog");

    const dialog = page.getByRole("dialog", { name: "Folder analyzed" });
    await expect(dialog).toHaveAccessibleDescription("blog — 1 service detected");
    await dialog.getByRole("radio", { name: "Add to existing project" }).check();
    const select = dialog.getByRole("combobox", { name: "Project" });
    // The first project is preselected.
    await expect(select).toHaveValue("p1");
    await expect(select.getByRole("option")).toHaveText(["Harbour", "Field Notes"]);
    await select.selectOption({ label: "Field Notes" });
    await dialog.getByRole("button", { name: "Add folder" }).click();
    await expect(dialog).toHaveCount(0);

    await unfold(page, "Field Notes");
    await expect(page.getByRole("listitem", { name: "blog" })).toBeVisible();
    const projects = await listProjects(page);
    expect(projects.map((p) => [p.id, p.services.map((s) => [s.name, s.command, s.cwd])])).toEqual([
      ["p1", [["api", "npm run dev", "/srv/harbour"]]],
      [
        "p2",
        [
          ["docs", "npm run docs", "/srv/notes"],
          ["blog", "npm start", root],
        ],
      ],
    ]);
  });
});

test.describe("detection that fits the machine", () => {
  test("takes the port a script names, runs Python as python3 where python is missing, and says when a folder is already in a project", async ({
    page,
    startCorvel,
  }) => {
    // Debian's own search path: python3, no python.
    const corvel = await startCorvel(undefined, { env: { PATH: "/usr/bin:/bin" } });
    const root = await makeFolder(corvel.home, "harbour", {
      "package.json": packageJson({ devDependencies: { vite: "^5.0.0" }, scripts: { dev: "vite --port 3333" } }),
      "api/manage.py": "",
      "api/package.json": packageJson({ scripts: { start: "PORT=8080 node server.js" } }),
    });
    await page.goto(corvel.url);
    await addFolder(page, corvel.home, "harbour");
    const dialog = page.getByRole("dialog", { name: "Folder analyzed" });
    await expect(dialog.getByRole("list", { name: "Detected services" }).getByRole("listitem")).toHaveText([
      "Frontend (Vite)npm run dev:3333",
      "harbour/apinpm start:8080",
      "Djangopython3 manage.py runserver:8000",
    ]);
    await expect(dialog.getByText(/is already in/)).toHaveCount(0);
    await dialog.getByRole("button", { name: "Create project" }).click();
    await expect(dialog).toHaveCount(0);
    const projects = await listProjects(page);
    expect(projects[0]!.services.map((s) => [s.command, s.cwd, s.port ?? null])).toEqual([
      ["npm run dev", root, 3333],
      ["npm start", join(root, "api"), 8080],
      ["python3 manage.py runserver", join(root, "api"), 8000],
    ]);

    // The same folder again: the dialog says where it already is, and still lets it be added.
    await addFolder(page, corvel.home, "harbour");
    await expect(dialog.getByText("harbour is already in harbour", { exact: true })).toBeVisible();
    await page.screenshot({ path: test.info().outputPath("detection-already-in.png") });
    await dialog.getByRole("radio", { name: "Add to existing project" }).check();
    await dialog.getByRole("button", { name: "Add folder" }).click();
    await expect(dialog).toHaveCount(0);
    expect((await listProjects(page))[0]!.services).toHaveLength(6);
  });
});

test.describe("detection dialog failures", () => {
  test("a refused add shows the core's text and keeps the dialog open with its choice", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      JSON.stringify([stored("p1", "Harbour", []), stored("p2", "Field Notes", [])]),
    );
    await makeFolder(corvel.home, "blog", { "package.json": packageJson({ scripts: { dev: "vite" } }) });
    await page.goto(corvel.url);
    await expect(page.getByRole("list", { name: "Projects" }).getByRole("heading")).toHaveCount(2);
    await addFolder(page, corvel.home, "blog");

    const dialog = page.getByRole("dialog", { name: "Folder analyzed" });
    await dialog.getByRole("radio", { name: "Add to existing project" }).check();
    await dialog.getByRole("combobox", { name: "Project" }).selectOption({ label: "Field Notes" });
    // The store breaks behind the page's back: the core can no longer read it.
    await writeFile(corvel.storeFile, "{ not json");
    await dialog.getByRole("button", { name: "Add folder" }).click();

    await expect(page.getByRole("alert")).toHaveText(`failed to parse db file at ${corvel.storeFile}`);
    await expect(dialog.getByRole("radio", { name: "Add to existing project" })).toBeChecked();
    await expect(dialog.getByRole("combobox", { name: "Project" })).toHaveValue("p2");
    await expect(dialog.getByRole("button", { name: "Add folder" })).toBeEnabled();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: "test-results/detection-dialog-failed-web.png" });
  });
});

test.describe("service edit dialog", () => {
  test("edits name, command, port and enabled flag, refusing ports out of range", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      JSON.stringify([stored("p1", "Harbour", [{ name: "web", command: "npm run dev", cwd: "/srv/harbour/web", port: 3000 }])]),
    );
    await page.goto(corvel.url);
    await unfold(page, "Harbour");
    await page.getByRole("listitem", { name: "web" }).getByRole("button", { name: "Edit service" }).click();

    const dialog = page.getByRole("dialog", { name: "Edit service" });
    await expect(dialog).toHaveAccessibleDescription("/srv/harbour/web");
    const name = dialog.getByRole("textbox", { name: "Name" });
    const command = dialog.getByRole("textbox", { name: "Command" });
    const port = dialog.getByRole("spinbutton", { name: "Port (optional)" });
    await expect(name).toHaveValue("web");
    await expect(port).toHaveValue("3000");
    await expect(command).toHaveAttribute("placeholder", "npm run dev");
    await expect(dialog.getByText("Chain with &&: e.g., npm rebuild && npm run dev")).toBeVisible();

    await name.fill("storefront");
    await command.fill("npm rebuild && npm run dev");
    const save = dialog.getByRole("button", { name: "Save" });
    for (const refused of ["0", "65536"]) {
      await port.fill(refused);
      await save.click();
      // Refused without a word: still open, nothing stored.
      await expect(dialog).toBeVisible();
      await expect(port).toHaveValue(refused);
    }
    expect((await listProjects(page))[0]!.services[0]!.name).toBe("web");
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: "test-results/edit-dialog-web.png" });

    await port.fill("65535");
    await save.click();
    await expect(dialog).toHaveCount(0);
    await expect(page.getByRole("status").filter({ hasText: 'Updated "storefront"' })).toBeVisible();
    const row = page.getByRole("listitem", { name: "storefront" });
    await expect(row).toContainText("npm rebuild && npm run dev");
    let service = (await listProjects(page))[0]!.services[0]!;
    expect([service.name, service.command, service.port, service.enabled]).toEqual([
      "storefront",
      "npm rebuild && npm run dev",
      65535,
      true,
    ]);

    // A blank name cannot be saved.
    await row.getByRole("button", { name: "Edit service" }).click();
    await name.fill("   ");
    await expect(save).toBeDisabled();
    await name.fill("storefront");
    await port.fill("");
    await dialog.getByRole("checkbox", { name: "Enabled" }).uncheck();
    await save.click();
    await expect(dialog).toHaveCount(0);

    service = (await listProjects(page))[0]!.services[0]!;
    expect(service).toEqual({
      id: "p1-s0",
      name: "storefront",
      command: "npm rebuild && npm run dev",
      cwd: "/srv/harbour/web",
      enabled: false,
    });
  });

  test("shows the running notice while the service runs under the open dialog", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      JSON.stringify([stored("p1", "Harbour", [{ name: "sleeper", command: "sleep 30", cwd: "/tmp" }])]),
    );
    await page.goto(corvel.url);
    await unfold(page, "Harbour");
    await page.getByRole("listitem", { name: "sleeper" }).getByRole("button", { name: "Edit service" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit service" });
    const notice = dialog.getByText("This service is currently running. Changes apply the next time you start it.");
    await expect(dialog).toBeVisible();
    await expect(notice).toHaveCount(0);

    // Started and stopped behind the dialog; the core's status events drive the notice.
    await page.evaluate(() => window.__CORVEL_HOST__!.invoke("start_service", { serviceId: "p1-s0" }));
    await expect(notice).toBeVisible();
    await page.evaluate(() => window.__CORVEL_HOST__!.invoke("stop_service", { serviceId: "p1-s0" }));
    await expect(notice).toHaveCount(0);
    await expect(dialog).toBeVisible();
  });
});

test.describe("folder browser", () => {
  test("opens a typed path, keeps it under Recent, and shows hidden folders when asked", async ({ page, startCorvel }) => {
    // The home holds only Corvel's own hidden store, as a root user's home often holds only dot folders.
    const corvel = await startCorvel("[]");
    const root = await makeFolder(corvel.home, "work/harbour-shop", {
      "package.json": packageJson({ scripts: { dev: "vite" } }),
    });
    await page.goto(corvel.url);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole("banner").getByRole("button", { name: "Add folder" }).click();
    const browser = page.getByRole("dialog", { name: "Choose a folder" });
    await expect(browser.getByText(corvel.home, { exact: true })).toBeVisible();
    await expect(browser.getByRole("list", { name: "Recent" })).toHaveCount(0);
    // "work" is there too, but not hidden; a home with nothing else would say only hidden ones are.
    await expect(browser.getByRole("button", { name: "work", exact: true })).toBeVisible();
    await expect(browser.getByRole("button", { name: ".config", exact: true })).toHaveCount(0);
    await browser.getByRole("checkbox", { name: "Show hidden folders" }).check();
    await expect(browser.getByRole("button", { name: ".config", exact: true })).toBeVisible();

    const field = browser.getByRole("textbox", { name: "Folder path" });
    await field.fill(join(corvel.home, "missing"));
    await field.press("Enter");
    await expect(browser.getByRole("alert")).toHaveText(`No folder at ${join(corvel.home, "missing")}`);
    await field.fill("~/work/harbour-shop");
    await field.press("Enter");
    await expect(browser.getByText(root, { exact: true })).toBeVisible();
    await expect(browser.getByRole("alert")).toHaveCount(0);
    await page.screenshot({ path: "test-results/folder-browser-typed-path.png" });
    await browser.getByRole("button", { name: "Choose this folder" }).click();
    const detected = page.getByRole("dialog", { name: "Folder analyzed" });
    await expect(detected).toBeVisible();
    await detected.getByRole("button", { name: "Cancel" }).click();

    // The next time it is one click away.
    await page.getByRole("banner").getByRole("button", { name: "Add folder" }).click();
    const recent = browser.getByRole("list", { name: "Recent" });
    await expect(recent.getByRole("button")).toHaveText([root]);
    await page.screenshot({ path: "test-results/folder-browser-recent.png" });
    await recent.getByRole("button", { name: root }).click();
    await expect(detected).toBeVisible();
    await expect(detected).toHaveAccessibleDescription(/^harbour-shop — /);
  });

  test("a home holding only hidden folders says so, with the toggle beside it", async ({ page, startCorvel }) => {
    const corvel = await startCorvel("[]");
    await page.goto(corvel.url);
    await page.getByRole("banner").getByRole("button", { name: "Add folder" }).click();
    const browser = page.getByRole("dialog", { name: "Choose a folder" });
    await expect(browser.getByText("Only hidden folders here")).toBeVisible();
    await expect(browser.getByText("No folders here")).toHaveCount(0);
    await browser.getByRole("checkbox", { name: "Show hidden folders" }).check();
    await expect(browser.getByRole("button", { name: ".config", exact: true })).toBeVisible();
  });
});
