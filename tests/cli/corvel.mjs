// What the command-line tests share: a home of their own, `corvel --serve` on it, and the real
// binary run as a terminal or script runs it.

import { execFile, spawn } from "node:child_process";
import { mkdir, mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";

export { corvelBinary, freePort } from "../desktop/window.mjs";
import { corvelBinary } from "../desktop/window.mjs";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const service = (id, name, command, more = {}) => ({ id, name, command, cwd: "/tmp", enabled: true, ...more });
export const project = (id, name, services) => ({ id, name, services, createdAt: "2026-12-18T00:00:00+00:00" });

/** A home and runtime folder of their own: nothing of the machine's user is seen or touched. */
export async function makeHome(projects) {
  const root = await mkdtemp(join(tmpdir(), "corvel-cli-"));
  const home = join(root, "home");
  const runtime = join(root, "run");
  await mkdir(join(home, ".config", "Corvel"), { recursive: true });
  await mkdir(runtime, { mode: 0o700 });
  if (projects) await writeFile(join(home, ".config", "Corvel", "db.json"), JSON.stringify(projects));
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime };
  for (const name of ["XDG_CONFIG_HOME", "XDG_STATE_HOME", "DISPLAY", "WAYLAND_DISPLAY", "TMPDIR", "NO_COLOR"]) delete env[name];
  return { root, home, runtime, env, folder: join(runtime, "corvel") };
}

/** Runs the command line; resolves with its exit code and output. */
export function cli(env, args, { timeout = 30000 } = {}) {
  return new Promise((done) => {
    execFile(corvelBinary, args, { env, timeout, maxBuffer: 256 * 1024 * 1024 }, (error, stdout, stderr) => {
      done({ code: error ? (error.code ?? 1) : 0, signal: error?.signal ?? null, stdout, stderr });
    });
  });
}

/** `corvel --serve` on the home's store, until stop(). */
export async function serve(place, extra = []) {
  const child = spawn(corvelBinary, ["--serve", "--port", "0", ...extra], { env: place.env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((r) => child.once("exit", (code, signal) => r({ code, signal })));
  const until = Date.now() + 15000;
  while (!/serving at (\S+)/.test(out)) {
    if (Date.now() > until || child.exitCode !== null) throw new Error(`corvel --serve did not start: ${err}`);
    await sleep(20);
  }
  const url = /serving at (\S+)/.exec(out)[1];
  return {
    child,
    exited,
    url,
    token: new URL(url).hash.replace("#token=", ""),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 10000);
        await exited;
        clearTimeout(timer);
      }
      return exited;
    },
  };
}
