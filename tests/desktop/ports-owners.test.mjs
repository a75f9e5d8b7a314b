// End to end: who holds a port, in the real window — Corvel's own listener is marked as this
// window and cannot be killed from the panel; a service listening elsewhere than its configured
// port offers to keep the real one.

import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { click, corvelBinary, exists, windowOpener, waitFor } from "./window.mjs";

const shots = join(dirname(corvelBinary), "screenshots");
const PROJECT = "Harbour Shop";

/** A loopback port nobody listens on now. */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const store = (services) => (home) =>
  JSON.stringify([
    {
      id: "p1",
      name: PROJECT,
      services: services.map((s, i) => ({ id: `p1-s${i}`, cwd: home, folderLabel: "shop", enabled: true, ...s })),
      createdAt: "2024-05-01T10:00:00+00:00",
    },
  ]);

const byLabel = (role, label, scope = "") =>
  `${scope}//*[(@role='${role}' or local-name()='${role}') and @aria-label='${label}']`;
const row = (name) => `//li[@aria-label='${name}']`;
const byText = (text, scope = "") => `${scope}//button[normalize-space(.)='${text}']`;
const portsButton = "//header//button[normalize-space(.)='Ports']";

/** The panel's row for a port: its cells' texts and its buttons' state, or null while there is none. */
const panelRow = (window, port) =>
  window.execute(
    `const row = [...document.querySelectorAll("[role=dialog] tbody tr")]
       .find((tr) => tr.cells[0].textContent === ":" + arguments[0]);
     return row
       ? {
           cells: [...row.cells].map((td) => td.textContent),
           buttons: [...row.querySelectorAll("button")].map((b) => ({ disabled: b.disabled, title: b.title })),
         }
       : null;`,
    port,
  );

async function screenshot(window, name) {
  await mkdir(shots, { recursive: true });
  await writeFile(join(shots, name), await window.screenshot());
}

describe("who holds a port, in the window", () => {
  const open = windowOpener(after);

  test("Corvel's own listener is this window, and its Kill buttons are off", async () => {
    const { window } = await open();
    // The window's process listens for the automation driver; the core marks it as its own.
    const own = await waitFor(
      async () => (await window.invoke("list_listening_ports")).value?.find((p) => p.own === true),
      "a listener of Corvel's own process",
    );

    await click(window, portsButton);
    const shown = await waitFor(() => panelRow(window, own.port), "Corvel's own row");
    assert.ok(shown.cells[1].includes("Corvel (this window)"), shown.cells[1]);
    assert.deepEqual(shown.buttons, [
      { disabled: true, title: "Ending Corvel here would close this dashboard" },
      { disabled: true, title: "Ending Corvel here would close this dashboard" },
    ]);

    await new Promise((r) => setTimeout(r, 500)); // the opening motion
    await screenshot(window, "window-ports-owners.png");
  });

  test("a service listening on another port than its own offers to keep that one", async () => {
    const given = await freePort();
    let real = await freePort();
    while (real === given) real = await freePort();
    const { window } = await open({
      store: store([{ name: "docs", command: `exec python3 -m http.server ${real} --bind 127.0.0.1`, port: given }]),
    });

    await click(window, byLabel("button", PROJECT));
    await click(window, byLabel("button", "Start service", row("docs")));
    await waitFor(() => exists(window, byLabel("img", "Running", row("docs"))), "docs to run");
    await waitFor(() => exists(window, byLabel("button", `Open localhost:${real}`, row("docs"))), "the real port's chip");
    assert.ok(await exists(window, byLabel("img", "Not listening yet", row("docs"))));
    await waitFor(() => exists(window, byText(`Use :${real}`, row("docs"))), "the offer");
    await screenshot(window, "window-real-port.png");

    await click(window, byText(`Use :${real}`, row("docs")));
    await waitFor(() => exists(window, byLabel("img", `Listening on :${real}`, row("docs"))), "the mark to turn");
    const stored = (await window.invoke("list_projects")).value[0].services[0];
    assert.equal(stored.port, real);
    assert.equal(await exists(window, byText(`Use :${real}`, row("docs"))), false);

    await click(window, byLabel("button", "Stop service", row("docs")));
    await waitFor(async () => (await window.invoke("list_running")).value.length === 0, "docs to stop");
  });

  test("a running service's port is stopped as the service, after the native question", async () => {
    const port = await freePort();
    const { window } = await open({
      store: store([{ name: "api", command: `exec python3 -m http.server ${port} --bind 127.0.0.1`, port }]),
    });
    await click(window, byLabel("button", PROJECT));
    await click(window, byLabel("button", "Start service", row("api")));
    await waitFor(() => exists(window, byLabel("img", `Listening on :${port}`, row("api"))), "api to listen", 20000);

    await window.invoke("automation_answer_confirms", { answers: [true] });
    await click(window, portsButton);
    const shown = await waitFor(() => panelRow(window, port), "api's row");
    assert.ok(shown.cells[1].includes(`api · ${PROJECT}`), shown.cells[1]);
    await click(window, `//*[@role='dialog']//tbody//tr[td[1][normalize-space(.)=':${port}']]//button[normalize-space(.)='Stop service']`);
    await waitFor(async () => (await window.invoke("automation_confirms")).value.length === 1, "the question");
    assert.deepEqual((await window.invoke("automation_confirms")).value, [
      {
        title: "Stop service",
        message: `:${port} belongs to api in ${PROJECT}. Stop the service?`,
        okLabel: "Stop service",
        cancelLabel: "Cancel",
      },
    ]);
    await waitFor(async () => (await window.invoke("list_running")).value.length === 0, "api to be stopped");
    await waitFor(async () => (await panelRow(window, port)) === null, "the port's row to go");
  });
});
