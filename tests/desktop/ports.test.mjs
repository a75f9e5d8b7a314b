// End to end: the ports panel in the real window — a listener started here shows up, the kill
// is asked in the host's native dialog (answered through the automation seam), Escape closes.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, describe, test } from "node:test";
import { click, corvelBinary, openWindow, waitFor } from "./window.mjs";

const shots = join(dirname(corvelBinary), "screenshots");

/** A small TCP server on a free loopback port. */
async function startListener() {
  const script = `const server = require('node:net').createServer();
    server.listen(0, '127.0.0.1', () => process.stdout.write(server.address().port + '\\n'));`;
  const child = spawn(process.execPath, ["-e", script], { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((r) => child.once("exit", (code, signal) => r(signal ?? code)));
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => resolve(Number(line)));
    child.once("exit", () => reject(new Error("the listener ended before it listened")));
  });
  const command = (await readFile(`/proc/${child.pid}/comm`, "utf8")).trim();
  return { child, pid: child.pid, port, command, exited };
}


async function pressEscape(window) {
  const key = "\uE00C";
  await window.command("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
  });
}

/** The cells of the panel's row for a port, or null while there is none. */
const rowCells = (window, port) =>
  window.execute(
    `const row = [...document.querySelectorAll("[role=dialog] tbody tr")]
       .find((tr) => tr.cells[0].textContent === ":" + arguments[0]);
     return row ? [...row.cells].map((td) => td.textContent) : null;`,
    port,
  );

const panelOpen = (window) =>
  window.execute(`return [...document.querySelectorAll("[role=dialog]")].some((d) => d.textContent.includes("Open ports"));`);

const portsButton = "//header//button[normalize-space(.)='Ports']";
const rowButton = (port, name) => `//tr[td[1][normalize-space(.)=':${port}']]//button[normalize-space(.)='${name}']`;

describe("the ports panel in the window", () => {
  const cleanups = [];
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });
  const listener = async () => {
    const started = await startListener();
    cleanups.push(() => started.child.kill("SIGKILL"));
    return started;
  };
  const open = async () => {
    const session = await openWindow();
    cleanups.push(session.close);
    return session;
  };

  test("opens from the header, shows a listener and closes with Escape", async () => {
    const server = await listener();
    const { window } = await open();

    await click(window, portsButton);
    const cells = await waitFor(() => rowCells(window, server.port), "the listener's row");
    assert.deepEqual(cells, [`:${server.port}`, server.command, String(server.pid), "127.0.0.1", "Kill"]);

    await new Promise((r) => setTimeout(r, 500)); // the opening motion
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-ports.png"), await window.screenshot());

    await pressEscape(window);
    await waitFor(async () => !(await panelOpen(window)), "the panel to close");
    // Closed, a second Escape has nothing to close and the header button opens it again.
    await pressEscape(window);
    await click(window, portsButton);
    await waitFor(() => rowCells(window, server.port), "the listener's row again");
  });

  test("asks in the native dialog before killing; Cancel spares the process, Kill ends it", async () => {
    const server = await listener();
    const { window } = await open();
    await click(window, portsButton);
    await waitFor(() => rowCells(window, server.port), "the listener's row");

    await window.invoke("automation_answer_confirms", { answers: [false, true] });
    await click(window, rowButton(server.port, "Kill"));
    await waitFor(async () => (await window.invoke("automation_confirms")).value?.length === 1, "the question");
    assert.equal(server.child.exitCode ?? server.child.signalCode, null, "Cancel kills nothing");
    assert.deepEqual((await window.invoke("automation_confirms")).value, [
      {
        title: "Kill process",
        message: `${server.command} (PID ${server.pid}) is holding port :${server.port}. Stop gracefully (SIGTERM)?`,
        okLabel: "Kill",
        cancelLabel: "Cancel",
      },
    ]);

    await click(window, rowButton(server.port, "Kill"));
    assert.equal(await server.exited, "SIGTERM");
    await waitFor(
      () => window.execute("return document.body.innerText.includes(arguments[0]);", `Freed :${server.port} (${server.command})`),
      "the notification",
    );
    await waitFor(async () => (await rowCells(window, server.port)) === null, "the row to go after the relist");
    assert.equal(await panelOpen(window), true);
  });
});
