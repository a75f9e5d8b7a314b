// End to end in the desktop window: a service's lines from before the program was started again
// are in its log view, and a two-service project's "All logs" shows both services in the order
// their lines came. Under xvfb-run (make test-desktop).

import assert from "node:assert/strict";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { click, corvelBinary, exists, openWindow, waitFor, windowOpener } from "./window.mjs";

const shots = join(dirname(corvelBinary), "screenshots");

const store = (home, services) =>
  JSON.stringify([
    {
      id: "p1",
      name: "Harbour Shop",
      services: services.map((s) => ({ id: s.name, ...s, cwd: home, enabled: true })),
      createdAt: "2026-01-01T00:00:00+00:00",
    },
  ]);

const header = "//button[@aria-label='Harbour Shop']";
const buttonIn = (scope, label) => `${scope}//button[@aria-label='${label}']`;
const buttonNamed = (text) => `//button[normalize-space(.)='${text}']`;
const row = (name) => `//li[@aria-label='${name}']`;
const textOf = (window, selector) => window.execute(`return document.querySelector(arguments[0])?.innerText ?? null;`, selector);
const panelText = (window, name) => textOf(window, `section[aria-label="${name}"]`);

describe("logs that outlast the run, in the window", () => {
  const open = windowOpener(after);

  test("a service's lines from before the program started again are in its view", async () => {
    const home = await mkdtemp(join(tmpdir(), "corvel-desktop-restart-"));
    after(() => rm(home, { recursive: true, force: true }));
    const services = [{ name: "api", command: "echo 'said before the restart'; exit 3" }];
    const first = await openWindow({ home, store: store(home, services) });
    try {
      await waitFor(() => exists(first.window, header), "the card");
      await click(first.window, header);
      await click(first.window, buttonIn(row("api"), "Start service"));
      await waitFor(async () => /Crashed/.test((await textOf(first.window, 'li[aria-label="api"]')) ?? ""), "the crash");
    } finally {
      await first.close();
    }

    const { window } = await open({ home });
    await waitFor(() => exists(window, header), "the card again");
    await click(window, header);
    await waitFor(async () => /Crashed/.test((await textOf(window, 'li[aria-label="api"]')) ?? ""), "the crash told again");
    await click(window, buttonIn(row("api"), "View logs"));
    await waitFor(async () => /exited with code 3/.test((await panelText(window, "Logs · api")) ?? ""), "the earlier run");
    const text = await panelText(window, "Logs · api");
    const order = ["— from an earlier run —", "— run started —", "said before the restart", "— exited with code 3 —"];
    // The header shows the command, which holds the line too: the terminal's text comes after it.
    const at = order.map((part) => text.indexOf(part, text.indexOf("— from an earlier run —")));
    assert.ok(at.every((p) => p >= 0), text);
    assert.deepEqual([...at].sort((a, b) => a - b), at);
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-log-after-restart.png"), await window.screenshot());
  });

  test("a two-service project's All logs shows both in the order their lines came", async () => {
    const { window } = await open({
      store: (home) =>
        store(home, [
          // Half a second between any two lines: more than two starts can lie apart on a slow machine.
          { name: "api", command: "echo 'api one'; sleep 1; echo 'api two'" },
          { name: "worker", command: "sleep 0.5; echo 'worker one'; sleep 1; echo 'worker two'" },
        ]),
    });
    await waitFor(() => exists(window, header), "the card");
    await click(window, header);
    await click(window, buttonNamed("All logs"));
    const panel = "All logs · Harbour Shop";
    await waitFor(async () => (await panelText(window, panel)) !== null, "the All logs panel");
    await click(window, buttonNamed("Play all"));
    await waitFor(async () => /worker two/.test((await panelText(window, panel)) ?? ""), "both services' lines");
    const text = await panelText(window, panel);
    const order = ["api one", "worker one", "api two", "worker two"];
    const at = order.map((part) => text.indexOf(part));
    assert.ok(at.every((p) => p >= 0), text);
    assert.deepEqual([...at].sort((a, b) => a - b), at);
    assert.match(text, /worker \| worker one/);
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-all-logs.png"), await window.screenshot());
  });
});
