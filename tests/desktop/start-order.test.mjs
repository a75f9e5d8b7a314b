// End to end in the real window: Play all brings a project up in the order its services depend
// on each other, the rows say what they wait for and when they are ready, Stop all ends them.

import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { click, corvelBinary, exists, freePort, openWindow, waitFor, windowOpener } from "./window.mjs";

const shots = join(dirname(corvelBinary), "screenshots");

const serving = (port) => `exec python3 -m http.server ${port} --bind 127.0.0.1`;

const project = (home, ports) =>
  JSON.stringify([
    {
      id: "p1",
      name: "Harbour Shop",
      services: [
        { id: "db", name: "db", command: `sleep 1.5; ${serving(ports.db)}`, cwd: home, port: ports.db, enabled: true },
        { id: "api", name: "api", command: `sleep 0.5; ${serving(ports.api)}`, cwd: home, port: ports.api, enabled: true, dependsOn: ["db"] },
        { id: "web", name: "web", command: serving(ports.web), cwd: home, port: ports.web, enabled: true, dependsOn: ["api"] },
      ],
      createdAt: "2024-05-01T10:00:00+00:00",
    },
  ]);

const byRole = (role, label, scope = "") =>
  `${scope}//*[(@role='${role}' or local-name()='${role === "button" ? "button" : role}') and @aria-label='${label}']`;
const row = (name) => `//li[@aria-label='${name}']`;
const rowText = (window, name) =>
  window.execute(`return document.querySelector('li[aria-label="${name}"]')?.innerText ?? null;`);
const buttonNamed = (text) => `//button[normalize-space(.)='${text}']`;

describe("a project that comes up as a whole, in the window", () => {
  const open = windowOpener(after);

  test("Play all starts each service after what it depends on; Stop all ends them", async () => {
    const ports = { db: await freePort(), api: await freePort(), web: await freePort() };
    const { window } = await open({ store: (home) => project(home, ports) });
    const header = byRole("button", "Harbour Shop");
    await waitFor(() => exists(window, header), "the card");
    await click(window, header);
    await waitFor(async () => /after api/.test((await rowText(window, "web")) ?? ""), "the web row");

    const clicked = Date.now();
    await click(window, buttonNamed("Play all"));
    await waitFor(async () => /Waiting for api/.test(await rowText(window, "web")), "web to wait for api");
    assert.match(await rowText(window, "api"), /Waiting for db/);
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-waiting-rows.png"), await window.screenshot());

    for (const name of ["db", "api", "web"])
      await waitFor(async () => /\nReady\n/.test(await rowText(window, name)), `${name} to be ready`, 20000);
    const allReady = Date.now() - clicked;
    await writeFile(join(shots, "window-ready-rows.png"), await window.screenshot());
    const states = Object.fromEntries((await window.invoke("list_running")).value.map((s) => [s.serviceId, s]));
    assert.ok(Date.parse(states.db.readyAt) <= Date.parse(states.api.startedAt), "api started before db was ready");
    assert.ok(Date.parse(states.api.readyAt) <= Date.parse(states.web.startedAt), "web started before api was ready");
    console.log(`window: Play all to the last ready in ${allReady} ms`);

    await click(window, buttonNamed("Stop all"));
    for (const name of ["db", "api", "web"])
      await waitFor(async () => /Stopped/.test(await rowText(window, name)), `${name} to be stopped`);
    assert.deepEqual((await window.invoke("list_running")).value, []);
  });
});
