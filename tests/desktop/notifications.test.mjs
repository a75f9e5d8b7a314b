// A notification when a service crashes, in the real window, shown by a notification service of
// the test's own on a session bus of its own: the texts, none for a stop or a service that asked
// for none, one per service per ten seconds, and a click that brings the service's log.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { corvelBinary, waitFor, windowOpener } from "./window.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("crash notifications in the window", () => {
  const open = windowOpener(after);
  const started = [];
  let notifications = "";
  let server;
  let busBefore;

  before(async () => {
    const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
    started.push(daemon);
    let address = "";
    daemon.stdout.on("data", (d) => (address += d));
    await waitFor(() => address.includes("\n"), "a session bus");
    busBefore = process.env.DBUS_SESSION_BUS_ADDRESS;
    // The window (started by the driver from this environment) finds its bus here.
    process.env.DBUS_SESSION_BUS_ADDRESS = address.trim();
    server = spawn(join(dirname(corvelBinary), "corvel_notification_server"), [], { stdio: ["pipe", "pipe", "inherit"] });
    started.push(server);
    server.stdout.on("data", (d) => (notifications += d));
    await waitFor(() => notifications.startsWith("ready\n"), "the notification service");
  });
  after(() => {
    for (const child of started.reverse()) child.kill();
    if (busBefore === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
    else process.env.DBUS_SESSION_BUS_ADDRESS = busBefore;
  });

  const shown = () =>
    notifications
      .split("\n")
      .filter((line) => line.startsWith("{"))
      .map((line) => JSON.parse(line));

  test("a crash, a restart due and a click; nothing for a stop, a quiet service or a crash loop", async () => {
    const { window } = await open({
      store: (home) =>
        JSON.stringify([
          {
            id: "p1",
            name: "shop",
            services: [
              { id: "api", name: "api", command: "echo boom; exit 1", cwd: home, enabled: true },
              { id: "looper", name: "looper", command: "exit 3", cwd: home, enabled: true, restart: "on-crash" },
              { id: "quiet", name: "quiet", command: "exit 1", cwd: home, enabled: true, notify: false },
              { id: "sleeper", name: "sleeper", command: "exec sleep 100", cwd: home, enabled: true },
            ],
            createdAt: "2024-05-01T10:00:00.000Z",
          },
        ]),
    });
    await waitFor(() => window.execute("return document.body.innerText.includes('shop');"), "the project");

    // Another window takes the focus, as the editor would: only then does a crash notify.
    const other = spawn(join(dirname(corvelBinary), "corvel_drag_source"), ["/tmp"], { stdio: ["ignore", "pipe", "ignore"] });
    started.push(other);
    let otherSaid = "";
    other.stdout.on("data", (d) => (otherSaid += d));
    await waitFor(() => otherSaid.includes("ready"), "the other window");
    for (const id of execFileSync("xdotool", ["search", "--sync", "--pid", String(other.pid)]).toString().trim().split("\n")) {
      try {
        execFileSync("xdotool", ["windowfocus", "--sync", id], { stdio: "ignore" });
      } catch {
        // An unmapped helper window of the toolkit's takes no focus.
      }
    }
    await waitFor(async () => (await window.execute("return document.hasFocus();")) === false, "the window to lose focus");

    for (const serviceId of ["quiet", "sleeper"]) await window.invoke("start_service", { serviceId });
    await window.invoke("stop_service", { serviceId: "sleeper" });
    await window.invoke("start_service", { serviceId: "api" });
    await waitFor(() => shown().length >= 1, "the api notification");
    await window.invoke("start_service", { serviceId: "looper" });
    await waitFor(() => shown().length >= 2, "the looper notification");
    // Its restart a second later crashes again: within ten seconds, no second notification.
    await sleep(3500);
    const all = shown();
    assert.deepEqual(
      all.map(({ summary, body }) => ({ summary, body })),
      [
        { summary: "api crashed", body: "Exited with code 1 · shop" },
        { summary: "looper crashed", body: "Exited with code 3 · shop · restarting in 1s" },
      ],
    );
    assert.equal(all[0].app, "Corvel");
    assert.ok(all[0].actions.includes("default"));
    await window.invoke("stop_service", { serviceId: "looper" });

    // A click on the api notification: the window comes forward with api's log open.
    server.stdin.write(`activate ${all[0].id}\n`);
    await waitFor(
      () => window.execute(`return document.querySelector('section[aria-label="Logs · api"]')?.innerText ?? null;`),
      "api's log to open",
    );
    const log = await window.execute(`return document.querySelector('section[aria-label="Logs · api"]').innerText;`);
    assert.match(log, /boom/);
    // What the notification service was given, and the window it brought forward, for a look.
    const shots = join(dirname(corvelBinary), "screenshots");
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-notifications.json"), JSON.stringify(all, null, 2));
    await writeFile(join(shots, "window-opened-from-notification.png"), await window.screenshot());
  });
});
