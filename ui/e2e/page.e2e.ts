import type { Page } from "@playwright/test";
import { expect, test } from "./corvel";

const project = (id: string, name: string, services: string[]) => ({
  id,
  name,
  services: services.map((service, i) => ({
    id: `${id}-s${i}`,
    name: service,
    command: "npm run dev",
    cwd: `/srv/${id}`,
    enabled: true,
  })),
  createdAt: "2024-05-01T10:00:00.000Z",
});

/** Every answer from the program itself, to check that the page finds all it asks for. */
function watchOwnResponses(page: Page, origin: string) {
  const seen: { path: string; status: number; type: string }[] = [];
  page.on("response", (response) => {
    const url = new URL(response.url());
    if (url.origin !== origin) return;
    seen.push({ path: url.pathname, status: response.status(), type: response.headers()["content-type"] ?? "" });
  });
  return seen;
}

test.describe("page served by corvel --serve", () => {
  test("shows the stored projects, loaded from the core through the bridge", async ({ page, startCorvel }) => {
    const corvel = await startCorvel(
      JSON.stringify([project("p1", "Harbour Shop", ["web", "api"]), project("p2", "Field Notes", ["docs"])], null, 2),
    );
    const responses = watchOwnResponses(page, corvel.origin);
    const pageErrors: string[] = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));

    await page.goto(corvel.url);

    const list = page.getByRole("list", { name: "Projects" });
    await expect(list.getByText("Harbour Shop")).toBeVisible();
    await expect(list.getByText("Field Notes")).toBeVisible();
    expect(await page.evaluate(() => window.__CORVEL_HOST__?.kind)).toBe("web");

    // The page came from the built-in files, each with its content type, and nothing was missing.
    const ok = responses.filter((r) => r.status < 400);
    expect(responses.filter((r) => r.status >= 400)).toEqual([]);
    expect(ok.find((r) => r.path === "/")?.type).toMatch(/^text\/html/);
    expect(ok.find((r) => /^\/assets\/index-[^/]+\.js$/.test(r.path))?.type).toMatch(/^text\/javascript/);
    expect(ok.find((r) => /^\/assets\/index-[^/]+\.css$/.test(r.path))?.type).toMatch(/^text\/css/);
    // The stylesheet applies: the page is dark (grey-950), not the browser's white.
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(background).toMatch(/^oklch\(0\.141 0\.005 285\.823\)$|^rgb\(9, 9, 11\)$/);
    expect(pageErrors).toEqual([]);
  });

  test("reports the core's error text unchanged when the store cannot be read", async ({ page, startCorvel }) => {
    const corvel = await startCorvel("{ not json");
    await page.goto(corvel.url);
    await expect(page.getByRole("alert")).toHaveText(`Failed to load projects: failed to parse db file at ${corvel.storeFile}`);
    await expect(page.getByText("Drop a folder here")).toBeVisible();
  });
});
