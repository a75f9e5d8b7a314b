// The command line against the real window: what a terminal asks, the window shows, and the other
// way round.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { click, corvelBinary, exists, freePort, waitFor, windowOpener } from "./window.mjs";

const shots = join(dirname(corvelBinary), "screenshots");

const byRole = (role, label) => `//*[(@role='${role}' or local-name()='${role}') and @aria-label='${label}']`;
const rowText = (window, name) =>
  window.execute(`return document.querySelector('li[aria-label="${name}"]')?.innerText ?? null;`);

function cli(home, args) {
  const env = { ...process.env, HOME: home };
  for (const name of ["XDG_CONFIG_HOME", "XDG_STATE_HOME", "NO_COLOR"]) delete env[name];
  return new Promise((done) =>
    execFile(corvelBinary, args, { env, timeout: 30000 }, (error, stdout, stderr) =>
      done({ code: error ? (error.code ?? 1) : 0, stdout, stderr })));
}

describe("the command line and the window", () => {
  const open = windowOpener(after);

  test("a service started, awaited, read and stopped from a terminal shows so in the window", async () => {
    const port = await freePort();
    const { window, home } = await open({
      store: (home) => JSON.stringify([{
        id: "p1",
        name: "Harbour Shop",
        services: [
          { id: "api", name: "api", command: `echo serving; exec python3 -m http.server ${port} --bind 127.0.0.1`, cwd: home, port, enabled: true },
          { id: "jobs", name: "jobs", command: "exec sleep 1000", cwd: home, enabled: true },
        ],
        createdAt: "2024-05-01T10:00:00+00:00",
      }]),
    });
    await waitFor(() => exists(window, byRole("button", "Harbour Shop")), "the card");
    await click(window, byRole("button", "Harbour Shop"));
    await waitFor(async () => (await rowText(window, "api")) !== null, "the api row");

    const listed = await cli(home, ["ls"]);
    assert.equal(listed.code, 0, listed.stderr);
    assert.match(listed.stdout, /^Harbour Shop\s+api\s+idle\s/m);

    const started = await cli(home, ["start", "harbour shop/API"]);
    assert.equal(started.code, 0, started.stderr);
    assert.match(started.stdout, /^Harbour Shop\/api running \(pid \d+\)\n$/);
    assert.deepEqual(await cli(home, ["wait", "--timeout", "20", "api"]), { code: 0, stdout: "Harbour Shop/api ready\n", stderr: "" });
    // A running row shows what the run costs and how long it has been up.
    await waitFor(async () => /% · [\d.]+ [KMG]?B\n\d+s/.test((await rowText(window, "api")) ?? ""), "the window to show api running");
    await waitFor(async () => (await rowText(window, "api")).includes(String(port)), "the window to show api's port");
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-started-from-terminal.png"), await window.screenshot());

    const logs = await cli(home, ["logs", "api"]);
    assert.equal(logs.code, 0, logs.stderr);
    assert.match(logs.stdout, /^— run started —\nserving\n/);

    const stopped = await cli(home, ["stop", "api"]);
    assert.deepEqual(stopped, { code: 0, stdout: "Harbour Shop/api stopped\n", stderr: "" });
    await waitFor(async () => /Stopped/.test((await rowText(window, "api")) ?? ""), "the window to show api stopped");
  });
});
