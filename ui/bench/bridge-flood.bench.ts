// Events through the bridge: a real service prints N lines; every "service-log" event is counted
// in a browser page, and every line the host skipped because the page fell behind, while the
// page's animation frames are watched for gaps.
//
//   cd ui && FLOOD_LINES=200000 npx playwright test -c bench/playwright.config.ts
import type { Page } from "@playwright/test";
import { test } from "../e2e/corvel";

const LINES = Number(process.env.FLOOD_LINES ?? 200_000);
const SERVICE_ID = "0b6f1f8e-4d1c-4f55-9a43-5c3d2b1e7a90";

/** Starts Corvel with one stored service that prints `lines` lines, and opens its page. */
async function openFloodPage(page: Page, startCorvel: (store?: string) => Promise<{ url: string }>, lines: number) {
  const line = "flood line 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123";
  const store = JSON.stringify([
    {
      id: "6e0b3c1a-2f4d-4a8b-9c7e-1d2f3a4b5c6d",
      name: "bench",
      services: [{ id: SERVICE_ID, name: "flood", command: `yes '${line}' | head -n ${lines}`, cwd: "/tmp", enabled: true }],
      createdAt: "2026-01-01T00:00:00+00:00",
    },
  ]);
  const server = await startCorvel(store);
  await page.goto(server.url);
  await page.waitForFunction(() => "__CORVEL_HOST__" in window);
}

test("bridge flood", async ({ page, startCorvel }) => {
  await openFloodPage(page, startCorvel, LINES);

  const result = await page.evaluate(
    async ({ id, lines }) => {
      const host = (window as unknown as { __CORVEL_HOST__: CorvelHostForBench }).__CORVEL_HOST__;
      let count = 0;
      let skipped = 0;
      let lastFrame = performance.now();
      let longestGap = 0;
      let watching = true;
      const frame = (t: number) => {
        longestGap = Math.max(longestGap, t - lastFrame);
        lastFrame = t;
        if (watching) requestAnimationFrame(frame);
      };
      requestAnimationFrame((t) => {
        lastFrame = t;
        requestAnimationFrame(frame);
      });
      let finish: () => void = () => {};
      const allArrived = new Promise<void>((resolve) => (finish = resolve));
      await host.listen("service-log", (payload) => {
        if ((payload as { serviceId: string }).serviceId === id && ++count + skipped === lines) finish();
      });
      await host.listen("service-log-skipped", (payload) => {
        const skip = payload as { serviceId: string; count: number };
        if (skip.serviceId === id && count + (skipped += skip.count) === lines) finish();
      });
      const started = performance.now();
      await host.invoke("start_service", { serviceId: id });
      await allArrived;
      const elapsed = performance.now() - started;
      watching = false;
      return { elapsed, longestGap, count, skipped };
    },
    { id: SERVICE_ID, lines: LINES },
  );

  const rate = result.count / (result.elapsed / 1000);
  console.log(`lines delivered to the page  ${result.count}`);
  console.log(`lines skipped by the host    ${result.skipped}`);
  console.log(`time                         ${(result.elapsed / 1000).toFixed(3)} s`);
  console.log(`lines per second             ${Math.round(rate)}`);
  console.log(`longest animation-frame gap  ${result.longestGap.toFixed(1)} ms`);
});

interface CorvelHostForBench {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

// Replies during a flood: list_running, 50 times one after the other, while a service prints
// FLOOD_LINES lines (1,000,000 by default) as fast as it can. Printed: p50, p99 and the slowest.
test("replies during a flood", async ({ page, startCorvel }) => {
  const lines = Number(process.env.FLOOD_LINES ?? 1_000_000);
  await openFloodPage(page, startCorvel, lines);
  const result = await page.evaluate(
    async ({ id, lines }) => {
      const host = (window as unknown as { __CORVEL_HOST__: CorvelHostForBench }).__CORVEL_HOST__;
      let seen = 0;
      let flooding = true;
      await host.listen("service-log", () => void (++seen >= lines && (flooding = false)));
      await host.listen("service-log-skipped", (p) => void ((seen += (p as { count: number }).count) >= lines && (flooding = false)));
      await host.invoke("start_service", { serviceId: id });
      while (seen === 0) await new Promise((r) => setTimeout(r, 1));
      const times: number[] = [];
      let duringFlood = 0;
      for (let i = 0; i < 50; i++) {
        const started = performance.now();
        await host.invoke("list_running");
        times.push(performance.now() - started);
        if (flooding) duringFlood++;
      }
      return { times, duringFlood };
    },
    { id: SERVICE_ID, lines },
  );
  const sorted = [...result.times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
  console.log(`list_running during the flood  ${result.duringFlood} of ${sorted.length} calls`);
  console.log(`p50 ${at(0.5).toFixed(1)} ms  p99 ${at(0.99).toFixed(1)} ms  slowest ${sorted.at(-1)!.toFixed(1)} ms`);
});
