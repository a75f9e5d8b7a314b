// The log view under a flood: the log panel is open on a service that prints LOG_FLOOD_LINES
// lines of 80 characters (1,000,000 by default) as fast as it can, while another card's service
// is stopped with its "Stop" button. Printed, in Chromium against `corvel --serve` and in the
// desktop window under Xvfb (when a display is there, as `make bench` gives it):
//   lines per second drawn by the terminal (and lines skipped), the longest gap between
//   animation frames, the time from the last line's arrival in the page to it being visible,
//   the page's memory at the end, and how long the other card's "Stop" took to be answered.
// Goals: frame gaps < 100 ms, last line visible < 1 s after the end, heap < 100 MB, Stop < 100 ms.
//
//   cd ui && npx playwright test -c bench/playwright.config.ts log-view-flood
import { readFile } from "node:fs/promises";
import { test } from "../e2e/corvel";
// @ts-expect-error: the window harness is plain JavaScript
import { openWindow } from "../../tests/desktop/window.mjs";

const LINES = Number(process.env.LOG_FLOOD_LINES ?? 1_000_000);
const FLOOD_ID = "5b0c7e2a-1f3d-4c6b-8a9e-0d1c2b3a4f50";
const OTHER_ID = "5b0c7e2a-1f3d-4c6b-8a9e-0d1c2b3a4f51";
// 80 characters without blanks, numbered, so the last one can be recognised on screen.
const lastLine = `flood-${String(LINES).padStart(74, "0")}`;

function store(cwd: string): string {
  return JSON.stringify([
    {
      id: "5b0c7e2a-1f3d-4c6b-8a9e-0d1c2b3a4f60",
      name: "Flood",
      services: [{ id: FLOOD_ID, name: "flood", command: `seq -f 'flood-%074.0f' 1 ${LINES}`, cwd, enabled: true }],
      createdAt: "2026-01-01T00:00:00+00:00",
    },
    {
      id: "5b0c7e2a-1f3d-4c6b-8a9e-0d1c2b3a4f61",
      name: "Other",
      services: [{ id: OTHER_ID, name: "other", command: "sleep 600", cwd, enabled: true }],
      createdAt: "2026-01-01T00:00:00+00:00",
    },
  ]);
}

interface FloodArgs {
  floodId: string;
  lastLine: string;
  clickAfterMs: number;
  timeoutMs: number;
}

interface FloodFigures {
  received: number;
  drawn: number;
  skipped: number;
  /** Null when the last line never reached the page, or never showed. */
  lastArrivedMs: number | null;
  lastVisibleMs: number | null;
  longestGapMs: number;
  gapsOver100: number;
  frames: number;
  stopTimerLateMs: number;
  /** Null when the row never said "Stopped" (the request failed, or was not answered in time). */
  stopAnsweredMs: number | null;
  timedOut: boolean;
}

/**
 * Runs in the page, in either host (its text is sent to WebKit as is): expands both cards, opens
 * the flood's logs, starts the other service, then starts the flood and watches.
 */
async function setUpPage(): Promise<void> {
  const until = async (what: string, test: () => unknown) => {
    const end = performance.now() + 15000;
    for (;;) {
      const value = test();
      if (value) return value;
      if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  };
  const header = (name: string) =>
    [...document.querySelectorAll<HTMLElement>('button[aria-expanded]')].find((h) => h.textContent?.includes(name));
  const row = (name: string) => document.querySelector<HTMLElement>(`li[aria-label="${name}"]`);
  for (const name of ["Flood", "Other"]) {
    const h = (await until(`the card ${name}`, () => header(name))) as HTMLElement;
    if (h.getAttribute("aria-expanded") !== "true") h.click();
  }
  const start = (await until("the other service's row", () =>
    row("other")?.querySelector<HTMLElement>('button[aria-label="Start service"]'),
  )) as HTMLElement;
  start.click();
  await until("the other service running", () => row("other")?.querySelector('button[aria-label="Stop service"]'));
  (row("flood")!.querySelector('button[aria-label="View logs"]') as HTMLElement).click();
  await until("the log panel", () => document.querySelector('section[aria-label="Logs · flood"]'));
}

async function measureFlood(args: FloodArgs): Promise<FloodFigures> {
  const host = (window as unknown as { __CORVEL_HOST__: { listen(e: string, h: (p: unknown) => void): Promise<() => void> } })
    .__CORVEL_HOST__;
  const region = document.querySelector<HTMLElement>('section[aria-label="Logs · flood"]')!;
  const otherRow = document.querySelector<HTMLElement>('li[aria-label="other"]')!;

  let received = 0;
  let lastArrived = 0;
  let lastReceipt = 0;
  const unlisten = await host.listen("service-log", (payload) => {
    const log = payload as { serviceId: string; line: string };
    if (log.serviceId !== args.floodId) return;
    received++;
    lastReceipt = performance.now();
    if (log.line === args.lastLine) lastArrived = lastReceipt;
  });

  let longestGap = 0;
  let gapsOver100 = 0;
  let frames = 0;
  let previous = performance.now();
  let lastVisible = 0;
  let watching = true;
  const frame = (now: number) => {
    const gap = now - previous;
    longestGap = Math.max(longestGap, gap);
    if (gap > 100) gapsOver100++;
    previous = now;
    frames++;
    if (!lastVisible && region.textContent?.includes(args.lastLine)) lastVisible = performance.now();
    if (watching) requestAnimationFrame(frame);
  };
  requestAnimationFrame((now) => {
    previous = now;
    requestAnimationFrame(frame);
  });

  // The other card's Stop, pressed during the flood; answered when its row says so.
  let stopClicked = 0;
  let stopAnswered = 0;
  const stopDue = performance.now() + args.clickAfterMs;
  const answered = new MutationObserver(() => {
    if (stopClicked && !stopAnswered && otherRow.textContent?.includes("Stopped")) stopAnswered = performance.now();
  });
  answered.observe(otherRow, { subtree: true, childList: true, characterData: true, attributes: true });
  setTimeout(() => {
    stopClicked = performance.now();
    otherRow.querySelector<HTMLElement>('button[aria-label="Stop service"]')!.click();
  }, args.clickAfterMs);

  const started = performance.now();
  document.querySelector<HTMLElement>('li[aria-label="flood"] button[aria-label="Start service"]')!.click();
  // Until both are seen; or, once the flood has gone quiet for 5 s, with what was seen.
  for (;;) {
    const now = performance.now();
    if (lastVisible && stopAnswered) break;
    if (received > 0 && now - Math.max(lastReceipt, lastVisible) > 5000) break;
    if (now - started > args.timeoutMs) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  watching = false;
  answered.disconnect();
  unlisten();
  const counters = region.querySelector<HTMLElement>("[data-lines-drawn]")?.dataset;
  return {
    received,
    drawn: Number(counters?.linesDrawn ?? 0),
    skipped: Number(counters?.linesSkipped ?? 0),
    lastArrivedMs: lastArrived ? lastArrived - started : null,
    lastVisibleMs: lastVisible ? lastVisible - started : null,
    longestGapMs: longestGap,
    gapsOver100,
    frames,
    stopTimerLateMs: stopClicked - stopDue,
    stopAnsweredMs: stopAnswered ? stopAnswered - stopDue : null,
    timedOut: !(lastVisible && stopAnswered),
  };
}

function report(where: string, f: FloodFigures, memory: string[]) {
  const ms = (value: number | null, never: string) => (value === null ? never : `${value.toFixed(1)} ms`);
  const shown = f.lastVisibleMs ?? f.lastArrivedMs;
  const lines = [
    `log view flood, ${where}: ${LINES.toLocaleString("en-US")} lines of 80 characters${f.timedOut ? "  (not all seen in time)" : ""}`,
    `  lines received by the page     ${f.received}`,
    `  lines drawn / skipped          ${f.drawn} / ${f.skipped}`,
    shown === null
      ? `  drawn per second               (the last line never reached the page)`
      : `  drawn per second               ${Math.round(f.drawn / (shown / 1000))}   (start to last line ${f.lastVisibleMs === null ? "arriving" : "visible"} ${(shown / 1000).toFixed(2)} s)`,
    `  longest animation-frame gap    ${f.longestGapMs.toFixed(1)} ms   (goal < 100 ms; ${f.gapsOver100} gaps over 100 ms in ${f.frames} frames)`,
    f.lastArrivedMs === null || f.lastVisibleMs === null
      ? `  last line: arrived → visible   ${f.lastArrivedMs === null ? "never arrived" : "arrived, never visible"}   (goal < 1000 ms)`
      : `  last line: arrived → visible   ${(f.lastVisibleMs - f.lastArrivedMs).toFixed(1)} ms   (goal < 1000 ms; arrived ${(f.lastArrivedMs / 1000).toFixed(2)} s after start)`,
    `  other card's Stop answered     ${ms(f.stopAnsweredMs, "never")}   (goal < 100 ms; of which ${f.stopTimerLateMs.toFixed(1)} ms before the click ran)`,
    ...memory.map((m) => `  ${m}`),
  ];
  console.log(lines.join("\n"));
}

test("log view flood in Chromium (corvel --serve)", async ({ page, startCorvel }) => {
  test.setTimeout(300_000);
  const server = await startCorvel(store("/tmp"));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(server.url);
  await page.evaluate(setUpPage);

  const cdp = await page.context().newCDPSession(page);
  let peak = 0;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      const { usedSize } = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };
      peak = Math.max(peak, usedSize);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  const figures = await page.evaluate(measureFlood, { floodId: FLOOD_ID, lastLine, clickAfterMs: 1000, timeoutMs: 120_000 });
  sampling = false;
  await sampler;
  const atEnd = ((await cdp.send("Runtime.getHeapUsage")) as { usedSize: number }).usedSize;
  await cdp.send("HeapProfiler.collectGarbage");
  const afterGc = ((await cdp.send("Runtime.getHeapUsage")) as { usedSize: number }).usedSize;
  const mb = (bytes: number) => (bytes / 1e6).toFixed(1);
  await page.screenshot({ path: test.info().outputPath("log-view-flood-chromium.png") });
  report("Chromium", figures, [
    `JS heap at the end               ${mb(atEnd)} MB, ${mb(afterGc)} MB after a collection   (goal < 100 MB; peak sampled ${mb(peak)} MB)`,
  ]);
});

test("log view flood in the desktop window (Xvfb)", async () => {
  test.skip(!process.env.DISPLAY, "no display: run under xvfb-run (make bench does)");
  test.setTimeout(300_000);
  const session = await openWindow({ store: (home: string) => store(home) });
  try {
    const win = session.window;
    await win.command("POST", "/timeouts", { script: 240_000 });
    const setUp = await win.run(setUpPage.toString());
    if (setUp.error) throw new Error(setUp.error);
    const result = await win.run(measureFlood.toString(), { floodId: FLOOD_ID, lastLine, clickAfterMs: 1000, timeoutMs: 120_000 });
    if (result.error) throw new Error(result.error);
    // WebKit tells the page nothing about its heap: the web process's resident memory instead.
    const memory: string[] = [];
    for (const pid of await session.processes()) {
      try {
        const name = (await readFile(`/proc/${pid}/comm`, "utf8")).trim();
        if (!name.startsWith("WebKitWebProces")) continue;
        const rss = /^VmRSS:\s+(\d+) kB/m.exec(await readFile(`/proc/${pid}/status`, "utf8"))?.[1];
        memory.push(`web process resident at the end  ${(Number(rss) / 1024).toFixed(1)} MiB   (WebKit gives no JS heap figure)`);
      } catch {
        // ended meanwhile
      }
    }
    report("desktop window (WebKitGTK, Xvfb)", result.value as FloodFigures, memory);
  } finally {
    await session.close();
  }
});
