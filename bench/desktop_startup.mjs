// Desktop window figures under Xvfb (not a test; prints figures):
//   1. time from exec of `corvel` to the first frame that shows the answered list_projects (or the
//      empty state), with a table of the marks on the way, and the resident memory of the whole
//      program (corvel and WebKit's processes, PSS and RSS) once the page has loaded;
//   2. a log flood delivered into the window's page, in a fresh window each time: lines per second
//      as the page receives them, the longest gap between the page's animation frames, and how
//      long the page waits for a call's answer meanwhile (p50/p90/p99 over the calls of every
//      flood), in the four ways listed below; ONLY=text keeps the ways whose name holds text.
//
//   make bench-desktop  (xvfb-run … node bench/desktop_startup.mjs [runs] [flood lines] [floods])

import { spawn } from "node:child_process";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { click, corvelBinary, openWindow } from "../tests/desktop/window.mjs";

const runs = Number(process.argv[2] ?? 5);
const floodLines = Number(process.argv[3] ?? 1000000);
const floods = Number(process.argv[4] ?? 5);
const settleMs = 3000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function children(pid) {
  const out = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

/** {name, pss, rss} in KiB for pid and all its descendants. */
async function memoryOfTree(pid) {
  const rows = [];
  const visit = async (p) => {
    try {
      const rollup = await readFile(`/proc/${p}/smaps_rollup`, "utf8");
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
      const name = (await readFile(`/proc/${p}/comm`, "utf8")).trim();
      rows.push({ pid: p, name, pss: field("Pss"), rss: field("Rss") });
    } catch {
      return;
    }
    for (const child of await children(p)) await visit(child);
  };
  await visit(pid);
  return rows;
}

// The marks the program and its page say on the way to the first frame with the list, in the
// order they are expected; the table prints each one's time since exec and the phase before it.
const marks = [
  "host-open",
  "gtk-ready",
  "view-created",
  "window-shown",
  "window-mapped",
  "load-started",
  "requested /index.html",
  "load-committed",
  "page:script-evaluated",
  "page:list-projects-sent",
  "list-projects-answered",
  "page:list-projects-answered",
  "page:first-render",
  "page:list-frame",
];
const headline = "page:list-frame";

async function startupOnce() {
  const home = await mkdtemp(join(tmpdir(), "corvel-bench-"));
  const env = { ...process.env, HOME: home, NO_AT_BRIDGE: "1", CORVEL_STARTUP_MARK: "1" };
  delete env.XDG_CONFIG_HOME;
  const started = performance.now();
  const child = spawn(corvelBinary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  const ended = new Promise((r) => child.once("exit", r));
  const seen = {};
  await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stderr });
    lines.on("line", (line) => {
      const mark = /^corvel: mark (.+)$/.exec(line)?.[1];
      if (mark === undefined || mark in seen) return;
      seen[mark] = performance.now() - started;
      if (mark === headline) resolve();
    });
    child.once("exit", (code) => reject(new Error(`corvel ended (${code}) before its first frame with the list`)));
    setTimeout(() => reject(new Error(`no first frame with the list after 30 s; marks seen: ${Object.keys(seen).join(", ")}`)), 30000).unref();
  });
  await sleep(settleMs);
  const memory = await memoryOfTree(child.pid);
  child.kill("SIGTERM");
  await ended;
  await rm(home, { recursive: true, force: true });
  return { seen, memory };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(1);

console.log(`corvel: ${corvelBinary}`);
if (runs > 0) {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await startupOnce());
  console.log(`mark                          since exec (median, min–max)   phase before it (median)`);
  let previous = null;
  for (const mark of marks) {
    const times = results.map((r) => r.seen[mark]).filter((t) => t !== undefined);
    if (times.length === 0) {
      console.log(`  ${mark.padEnd(28)} (not seen)`);
      continue;
    }
    const phases = previous === null ? [] : results.map((r) => r.seen[mark] - r.seen[previous]).filter((t) => !Number.isNaN(t));
    console.log(
      `  ${mark.padEnd(28)} ${median(times).toFixed(0).padStart(6)} ms (${Math.min(...times).toFixed(0)}–${Math.max(...times).toFixed(0)})` +
        `${phases.length ? `   +${median(phases).toFixed(0)} ms` : ""}`,
    );
    previous = mark;
  }
  const frames = results.map((r) => r.seen[headline]);
  console.log(
    `exec → first frame with the answered list: median ${median(frames).toFixed(0)} ms ` +
      `(runs: ${frames.map((t) => t.toFixed(0)).join(", ")})`,
  );
  const last = results.at(-1).memory;
  for (const row of last) console.log(`  ${row.name.padEnd(16)} PSS ${mib(row.pss).padStart(7)} MiB   RSS ${mib(row.rss).padStart(7)} MiB`);
  const totals = results.map((r) => r.memory.reduce((sum, row) => ({ pss: sum.pss + row.pss, rss: sum.rss + row.rss }), { pss: 0, rss: 0 }));
  console.log(
    `memory ${settleMs / 1000} s after that frame, whole program: median PSS ${mib(median(totals.map((t) => t.pss)))} MiB, ` +
      `RSS ${mib(median(totals.map((t) => t.rss)))} MiB (${last.length} processes)`,
  );
}

if (floodLines > 0 && floods > 0) {
  // Each flood starts once the page has settled (what it does once after loading is start-up
  // work). Four ways: the page listening to the lines with the flood the first run it sees; the
  // same after another service ran briefly (what a page pays once for its first run is left out);
  // the same with the flood's log panel open, as a user watching it has it (the terminal draws);
  // and with no line delivered at all, for the floor the flood alone (its producer and the
  // capture, on the same cores) sets on the page's answers.
  const ways = [
    { name: "the page listening, first run in the page", listening: true, warm: false },
    { name: "the page listening, after another run", listening: true, warm: true },
    { name: "the flood's log panel open, after another run", listening: true, warm: true, panel: true },
    { name: "no line delivered, after another run", listening: false, warm: true },
  ];
  for (const way of ways.filter((w) => !process.env.ONLY || w.name.includes(process.env.ONLY))) {
    const all = [];
    for (let i = 0; i < floods; i++) all.push(await floodIntoWindow(way));
    const replies = all.flatMap((f) => f.replies).sort((a, b) => a - b);
    const pct = (p) => replies[Math.min(replies.length - 1, Math.floor((replies.length * p) / 100))];
    console.log(
      `list_running during ${floods} floods of ${floodLines} lines, ${way.name}: ` +
        `${replies.length} calls, p50 ${pct(50).toFixed(1)} ms, p90 ${pct(90).toFixed(1)} ms, p99 ${pct(99).toFixed(1)} ms, ` +
        `longest ${replies.at(-1).toFixed(1)} ms`,
    );
    if (!way.listening) continue;
    for (const f of all) {
      console.log(
        `  flood: ${f.count} lines received, ${f.skipped} skipped, ${Math.round(f.count / f.seconds)} lines/s ` +
          (f.drawn === null ? "" : `${f.drawn} drawn in the log panel `) +
          `(first to last line ${f.seconds.toFixed(2)} s, start to last line ${f.total.toFixed(2)} s), ` +
          `longest frame gap ${f.maxGap.toFixed(0)} ms; slowest answers at ` +
          f.slow.map(([at, ms]) => `${at} ms (${ms})`).join(", "),
      );
    }
    console.log(
      `  one batch of 3000 lines (${(all[0].batchBytes / 1024).toFixed(0)} KB) read and handed to a listener in the page: ` +
        `median ${median(all.map((f) => f.batchCost)).toFixed(1)} ms`,
    );
  }
}

async function floodIntoWindow({ listening, warm, panel = false }) {
  // The log flood, into the page of the real window.
  const line = "flood line 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123";
  const session = await openWindow({
    store: (home) =>
      JSON.stringify([
        {
          id: "bench",
          name: "bench",
          services: [
            { id: "flood", name: "flood", command: `yes '${line}' | head -n ${floodLines}`, cwd: home, enabled: true },
            { id: "warm", name: "warm", command: "sleep 0.3", cwd: home, enabled: true },
          ],
          createdAt: "2024-05-01T10:00:00.000Z",
        },
      ]),
  });
  try {
    await session.window.command("POST", "/timeouts", { script: 600000 });
    if (panel) {
      await click(session.window, `//button[@aria-expanded="false"][@aria-label="bench"]`);
      await click(session.window, `//li[@aria-label="flood"]//button[@aria-label="View logs"]`);
    }
    const flood = await session.window.run(
      `async (expected, listening, warm) => {
        const host = window.__CORVEL_HOST__;
        let count = 0, skipped = 0, first = 0, lastAt = 0, stoppedAt = 0;
        let maxGap = 0, frames = 0, previous = performance.now(), running = true;
        const frame = (now) => {
          maxGap = Math.max(maxGap, now - previous);
          previous = now;
          frames++;
          if (running) requestAnimationFrame(frame);
        };
        requestAnimationFrame((now) => { previous = now; requestAnimationFrame(frame); });
        if (listening) await host.listen("service-log", () => {
          const now = performance.now();
          if (count++ === 0) first = now;
          lastAt = now;
        });
        await host.listen("service-log-skipped", (s) => { skipped += s.count; });
        let warmEnded = false;
        await host.listen("service-status", (s) => {
          if (s.status === "running") return;
          if (s.serviceId === "warm") warmEnded = true;
          else stoppedAt = performance.now();
        });
        // A call every 10 ms while the lines come: how long the page waits for its answers.
        const replies = [], slow = [];
        const ask = async () => {
          while (running && !stoppedAt) {
            const sent = performance.now();
            await host.invoke("list_running", {});
            replies.push(performance.now() - sent);
            slow.push([Math.round(sent - started), Math.round(performance.now() - sent)]);
            await new Promise((r) => setTimeout(r, 10));
          }
        };
        // The page settles first: what it does once after loading (fetching its other parts
        // when idle) is start-up work, not the flood's.
        await new Promise((r) => setTimeout(r, ${settleMs}));
        if (warm) {
          await host.invoke("start_service", { serviceId: "warm" });
          while (!warmEnded) await new Promise((r) => setTimeout(r, 20));
          await new Promise((r) => setTimeout(r, 1000));
        }
        const started = performance.now();
        maxGap = 0;
        await host.invoke("start_service", { serviceId: "flood" });
        const asking = ask();
        // Until every line arrived, or the service ended and nothing came for two seconds.
        while ((!listening || count + skipped < expected) && !(stoppedAt && performance.now() - Math.max(lastAt, stoppedAt) > 2000)) {
          await new Promise((r) => setTimeout(r, 50));
        }
        running = false;
        await asking;
        const received = count;
        // What one batch of the flood's size costs the page: reading its JSON and handing its
        // lines to a listener.
        const line = ${JSON.stringify(line)};
        const batchText = JSON.stringify([{ log: { serviceId: "x", stream: "stdout", timestamp: new Date().toISOString(), lines: Array(3000).fill(line) } }]);
        const costs = [];
        for (let i = 0; i < 20; i++) {
          const t0 = performance.now();
          window.__CORVEL_DELIVER__(JSON.parse(batchText));
          costs.push(performance.now() - t0);
        }
        const drawn = document.querySelector("[data-lines-drawn]")?.dataset.linesDrawn;
        return { count: received, drawn: drawn === undefined ? null : Number(drawn), skipped, seconds: (lastAt - first) / 1000, total: (lastAt - started) / 1000, maxGap, frames,
                 replies, slow: slow.sort((a, b) => b[1] - a[1]).slice(0, 5), batchCost: costs.sort((a, b) => a - b)[10], batchBytes: batchText.length };
      }`,
      floodLines,
      listening,
      warm,
    );
    if (flood.error) throw new Error(flood.error);
    return flood.value;
  } finally {
    await session.close();
  }
}
