// The program against displays it cannot use: one that is named but refuses it is a failure
// said plainly, and only a start with no display at all serves the page instead.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, test } from "node:test";
import { corvelBinary } from "./window.mjs";

/** Runs the program until it ends or `limit` passes; its exit code (null if it had to be killed) and output. */
function runCorvel(env, limit = 10000) {
  return new Promise((resolve) => {
    const child = spawn(corvelBinary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill("SIGTERM"), limit);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

/** An X server with access control on: only clients with its cookie (which nobody gets) may connect. */
async function lockedXServer(dir) {
  const auth = join(dir, "xauth");
  await writeFile(auth, "");
  const cookie = [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, "0")).join("");
  const server = spawn("Xvfb", ["-displayfd", "3", "-auth", auth, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    server.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    server.once("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  // The cookie goes into the server's file only: the program under test is not given it.
  await new Promise((resolve) =>
    spawn("xauth", ["-f", auth, "add", `:${number}`, ".", cookie], { stdio: "ignore" }).once("exit", resolve),
  );
  return { display: `:${number}`, stop: () => server.kill("SIGTERM") };
}

describe("displays the program cannot use", () => {
  const cleanups = [];
  after(async () => {
    for (const cleanup of cleanups) await cleanup();
  });

  const home = async () => {
    const dir = await mkdtemp(join(tmpdir(), "corvel-display-"));
    cleanups.push(() => rm(dir, { recursive: true, force: true }));
    return dir;
  };

  const environment = (dir, more) => {
    const env = { ...process.env, HOME: dir, NO_AT_BRIDGE: "1", ...more };
    for (const key of ["DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"]) if (!(key in more)) delete env[key];
    return env;
  };

  test("a display that refuses the program: it says so and ends with 1, serving nothing", async () => {
    const dir = await home();
    const server = await lockedXServer(dir);
    cleanups.push(server.stop);
    const ran = await runCorvel(environment(dir, { DISPLAY: server.display, XAUTHORITY: join(dir, "no-cookies") }));
    assert.equal(ran.code, 1, ran.stderr);
    assert.match(ran.stderr, new RegExp(`Cannot open display ${server.display}: the X server refused the connection`));
    assert.equal(ran.stdout, "");
  });

  test("no display at all: it serves the page instead", async () => {
    const dir = await home();
    const ran = await runCorvel(environment(dir, {}), 3000);
    assert.match(ran.stdout, /^Corvel is serving at http:\/\/127\.0\.0\.1:\d+\/#token=\S+$/m);
    assert.match(ran.stderr, /no display is set; serving the page instead/);
  });
});
