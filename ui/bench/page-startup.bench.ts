// The browser page's start (corvel --serve): from navigation to its first paint, to the end of
// its script, and to the first frame that shows the answered list, in fresh browser contexts
// (nothing cached). Printed: the median and range of each over RUNS loads (5 by default).
//
//   cd ui && npx playwright test -c bench/playwright.config.ts page-startup
import { test } from "../e2e/corvel";

const RUNS = Number(process.env.RUNS ?? 5);
const store = JSON.stringify([
  {
    id: "6e0b3c1a-2f4d-4a8b-9c7e-1d2f3a4b5c6d",
    name: "bench",
    services: [{ id: "0b6f1f8e-4d1c-4f55-9a43-5c3d2b1e7a90", name: "web", command: "true", cwd: "/tmp", enabled: true }],
    createdAt: "2026-01-01T00:00:00+00:00",
  },
]);

test("page start-up in the browser", async ({ browser, startCorvel }) => {
  const server = await startCorvel(store);
  const rows: Record<string, number>[] = [];
  for (let i = 0; i < RUNS; i++) {
    const context = await browser.newContext();
    await context.route(/^https:\/\/(api|cdn)\.fontshare\.com\//, (route) => route.abort());
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => performance.getEntriesByName("corvel:list-frame").length > 0);
    rows.push(
      await page.evaluate(() => {
        const at = (name: string) => performance.getEntriesByName(name)[0]?.startTime ?? NaN;
        return {
          "first paint": at("first-paint"),
          "first contentful paint": at("first-contentful-paint"),
          "script evaluated": at("corvel:script-evaluated"),
          "list answered": at("corvel:list-projects-answered"),
          "first frame with the list": at("corvel:list-frame"),
        };
      }),
    );
    await context.close();
  }
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`browser page (corvel --serve), ${RUNS} loads in fresh contexts, ms since navigation:`);
  for (const name of Object.keys(rows[0])) {
    const values = rows.map((row) => row[name]);
    console.log(
      `  ${name.padEnd(28)} median ${median(values).toFixed(0).padStart(5)}  (${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)})`,
    );
  }
});
