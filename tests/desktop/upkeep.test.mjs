// End to end in the real window: a crashing service set to restart on crash counts down and
// comes back; a busy service shows what it costs.

import assert from "node:assert/strict";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { click, corvelBinary, exists, waitFor, windowOpener } from "./window.mjs";

const shots = join(dirname(corvelBinary), "screenshots");

const byRole = (role, label, scope = "") =>
  `${scope}//*[(@role='${role}' or local-name()='${role === "button" ? "button" : role}') and @aria-label='${label}']`;
const row = (name) => `//li[@aria-label='${name}']`;
const rowText = (window, name) =>
  window.execute(`return document.querySelector('li[aria-label="${name}"]')?.innerText ?? null;`);

// Each run of "flaky" counts itself in the home folder; the first two crash.
const store = (home) =>
  JSON.stringify([
    {
      id: "p1",
      name: "Harbour Shop",
      services: [
        {
          id: "p1-flaky",
          name: "flaky",
          command: 'n=$(cat runs 2>/dev/null || echo 0); n=$((n+1)); echo $n > runs; [ $n -ge 3 ] || exit 1; exec sleep 60',
          cwd: home,
          enabled: true,
          restart: "on-crash",
        },
        { id: "p1-busy", name: "busy", command: "while :; do :; done", cwd: home, enabled: true },
      ],
      createdAt: "2024-05-01T10:00:00+00:00",
    },
  ]);

describe("services that look after themselves, in the window", () => {
  const open = windowOpener(after);

  test("a crashing service counts down to its restarts and comes back; a busy one shows its CPU", async () => {
    const { window, home } = await open({ store });
    await click(window, byRole("button", "Harbour Shop"));

    await click(window, byRole("button", "Start service", row("flaky")));
    await waitFor(async () => /Restarting in \ds \(1 of 5\)/.test(await rowText(window, "flaky")), "the first countdown");
    const listed = (await window.invoke("list_running")).value;
    assert.equal(listed.length, 1);
    assert.equal(listed[0].status, "crashed");
    assert.equal(listed[0].restarts, 0);
    await waitFor(async () => /Restarting in \ds \(2 of 5\)/.test(await rowText(window, "flaky")), "the second countdown");
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-restart-countdown.png"), await window.screenshot());
    await waitFor(() => exists(window, byRole("img", "Running", row("flaky"))), "flaky to run again", 10000);
    // "Running" shows at spawn; the shell counts its run a moment later.
    await waitFor(async () => (await readFile(join(home, "runs"), "utf8")).trim() === "3", "the third run to count itself", 5000);

    await click(window, byRole("button", "Start service", row("busy")));
    const usage = `${row("busy")}//*[@role='img' and starts-with(@aria-label, 'CPU ')]`;
    await waitFor(() => exists(window, usage), "busy's usage", 5000);
    // A busy loop keeps about one core busy; on a shared machine at least a good part of it.
    await waitFor(async () => {
      const label = await window.execute(
        `return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.getAttribute('aria-label') ?? '';`,
        usage,
      );
      const cpu = /^CPU ([\d.]+)% · \d+(\.\d)? (B|KB|MB|GB) · \d+ process(es)?$/.exec(label);
      return cpu !== null && Number(cpu[1]) > 40;
    }, "busy's CPU", 8000);
    await writeFile(join(shots, "window-usage.png"), await window.screenshot());
  });
});
