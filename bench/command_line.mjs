// The command line's figures (not a test; prints figures):
//   1. `corvel ls` from exec to exit against `corvel --serve` with 50 services (5 projects of 10),
//      all idle and all running: median, p95 and worst of `runs` runs (the time includes Node's
//      own spawn of the process, so it is a little above what a shell sees); and `corvel --version`
//      for the program's start alone;
//   2. `corvel logs -f` following a service that prints `lines` lines as fast as it can: the
//      lines printed and the lines counted as skipped (together they must make every line), and
//      how long from the start to the end line, in JSON and in plain text to a pipe.
//
//   make bench  (or: node bench/command_line.mjs [runs] [lines])

import { spawn, spawnSync } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const corvel = resolve(process.env.CORVEL_BIN ?? fileURLToPath(new URL("../build/corvel", import.meta.url)));
const runs = Number(process.argv[2] ?? 50);
const floodLines = Number(process.argv[3] ?? 1000000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const root = await mkdtemp(join(tmpdir(), "corvel-bench-cli-"));
const home = join(root, "home");
const runtime = join(root, "run");
await mkdir(join(home, ".config", "Corvel"), { recursive: true });
await mkdir(runtime, { mode: 0o700 });
const projects = [];
for (let p = 0; p < 5; p++) {
  const services = [];
  for (let s = 0; s < 10; s++)
    services.push({ id: `p${p}s${s}`, name: `service-${s}`, command: "exec sleep 1000", cwd: "/tmp", enabled: true });
  projects.push({ id: `p${p}`, name: `project-${p}`, services, createdAt: "2026-12-18T00:00:00+00:00" });
}
projects.push({ id: "flood", name: "flood", services: [
  { id: "flood-s", name: "flood", command: `seq 1 ${floodLines}`, cwd: "/tmp", enabled: true },
], createdAt: "2026-12-18T00:00:00+00:00" });
await writeFile(join(home, ".config", "Corvel", "db.json"), JSON.stringify(projects));
const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime };
for (const name of ["XDG_CONFIG_HOME", "XDG_STATE_HOME", "DISPLAY", "WAYLAND_DISPLAY", "TMPDIR"]) delete env[name];

const server = spawn(corvel, ["--serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
let said = "";
server.stdout.on("data", (d) => (said += d));
while (!said.includes("serving at")) await sleep(20);

const figures = (ms) => {
  const sorted = [...ms].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, worst ${sorted.at(-1).toFixed(1)} ms`;
};
const timed = (args) => {
  const ms = [];
  for (let i = 0; i < runs; i++) {
    const started = performance.now();
    const result = spawnSync(corvel, args, { env, stdio: ["ignore", "ignore", "inherit"] });
    ms.push(performance.now() - started);
    if (result.status !== 0) throw new Error(`corvel ${args.join(" ")} exited ${result.status}`);
  }
  return figures(ms);
};

try {
  console.log(`corvel --version: ${timed(["--version"])}`);
  console.log(`corvel ls, 50 idle services: ${timed(["ls"])}`);
  for (let p = 0; p < 5; p++) spawnSync(corvel, ["start", `project-${p}`], { env });
  await sleep(2500); // a usage sample for every service
  console.log(`corvel ls, 50 running services: ${timed(["ls"])}`);
  console.log(`corvel ls --json, 50 running services: ${timed(["ls", "--json"])}`);
  for (let p = 0; p < 5; p++) spawnSync(corvel, ["stop", `project-${p}`], { env });

  for (const json of [true, false]) {
    const follower = spawn(corvel, ["logs", "-f", "-n", "0", ...(json ? ["--json"] : []), "flood"], { env, stdio: ["ignore", "pipe", "inherit"] });
    let printed = 0;
    let skipped = 0;
    let rest = "";
    follower.stdout.setEncoding("utf8");
    follower.stdout.on("data", (chunk) => {
      const parts = (rest + chunk).split("\n");
      rest = parts.pop();
      for (const line of parts) {
        if (json) {
          const item = JSON.parse(line);
          if (item.skipped) skipped += item.skipped;
          else if (item.stream === "stdout") printed += 1;
        } else {
          const skip = /^… ([\d,]+) lines? skipped …$/.exec(line);
          if (skip) skipped += Number(skip[1].replaceAll(",", ""));
          else if (/^\d+$/.test(line)) printed += 1;
        }
      }
    });
    const ended = new Promise((r) => follower.once("exit", r));
    await sleep(300);
    const started = performance.now();
    spawnSync(corvel, ["start", "flood"], { env });
    await ended;
    const seconds = (performance.now() - started) / 1000;
    console.log(
      `corvel logs -f${json ? " --json" : ""}, ${floodLines.toLocaleString("en-US")} lines: ` +
        `${printed.toLocaleString("en-US")} printed + ${skipped.toLocaleString("en-US")} skipped = ` +
        `${(printed + skipped).toLocaleString("en-US")} in ${seconds.toFixed(2)} s ` +
        `(${Math.round(floodLines / seconds).toLocaleString("en-US")} lines/s)`,
    );
  }
} finally {
  server.kill("SIGTERM");
  await new Promise((r) => server.once("exit", r));
  await rm(root, { recursive: true, force: true });
}
