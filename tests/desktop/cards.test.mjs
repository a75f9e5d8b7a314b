// End to end: project cards in the real window — open a card, start and stop a service, delete
// a project through the native confirmation (answered through the automation seam).

import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { click, corvelBinary, ELEMENT, exists, openWindow, waitFor } from "./window.mjs";

const shots = join(dirname(corvelBinary), "screenshots");

const service = (id, name, command, cwd, more = {}) => ({ id, name, command, cwd, enabled: true, ...more });

const harbour = (home) =>
  JSON.stringify([
    {
      id: "p1",
      name: "Harbour Shop",
      services: [
        service("p1-web", "web", "exec sleep 60", home, { folderLabel: "shop/web", port: 4917 }),
        service("p1-api", "api", "exec sleep 60", home, { folderLabel: "shop/api" }),
        service("p1-cron", "cron", "printf 'tick\\n'", home, { folderLabel: "shop/api" }),
        service("p1-seed", "seed", "echo seeding; exit 3", home, { folderLabel: "shop/db" }),
        service("p1-mail", "mail catcher", "exec sleep 60", home, { folderLabel: "shop/db", enabled: false }),
      ],
      createdAt: "2024-05-01T10:00:00+00:00",
    },
  ]);

const stubborn = (home) =>
  JSON.stringify([
    {
      id: "p2",
      name: "Stubborn Works",
      services: [service("p2-s0", "stubborn", "trap '' TERM; echo up; while :; do sleep 1; done", home)],
      createdAt: "2024-05-01T10:00:00+00:00",
    },
  ]);

/** What a user finds on screen: an element by its role and accessible name, inside a scope. */
const byRole = (role, label, scope = "") =>
  `${scope}//*[(@role='${role}' or local-name()='${role === "button" ? "button" : role}') and @aria-label='${label}']`;
const row = (name) => `//li[@aria-label='${name}']`;

async function find(window, xpath) {
  const found = await waitFor(async () => {
    const elements = await window.command("POST", "/elements", { using: "xpath", value: xpath });
    return elements.length === 1 && elements[0][ELEMENT];
  }, xpath);
  return found;
}

const rowText = (window, name) =>
  window.execute(`return document.querySelector('li[aria-label="${name}"]')?.innerText ?? null;`);

describe("project cards in the window", () => {
  const opened = [];
  after(async () => {
    for (const session of opened) await session.close();
  });

  test("opens a card, starts and stops a service, and deletes the project after the native question", async () => {
    const session = await openWindow({ store: harbour });
    opened.push(session);
    const { window } = session;

    const header = byRole("button", "Harbour Shop");
    await waitFor(() => exists(window, header), "the card");
    const headerId = await find(window, header);
    assert.equal(await window.command("GET", `/element/${headerId}/attribute/aria-expanded`), "false");
    await window.command("POST", `/element/${headerId}/click`, {});
    await waitFor(async () => (await window.command("GET", `/element/${headerId}/attribute/aria-expanded`)) === "true", "the card to open");

    // Start: the dot says Running and the status column counts the uptime.
    await click(window, byRole("button", "Start service", row("web")));
    await waitFor(() => exists(window, byRole("img", "Running", row("web"))), "web to run");
    await waitFor(async () => /\n\d+s\n/.test(await rowText(window, "web")), "the uptime");
    const listed = await window.invoke("list_running");
    assert.deepEqual(listed.value.map((s) => s.serviceId), ["p1-web"]);

    // A service that fails shows Crashed; one that prints and ends shows Stopped.
    await click(window, byRole("button", "Start service", row("seed")));
    await click(window, byRole("button", "Start service", row("cron")));
    await waitFor(() => exists(window, byRole("img", "Crashed", row("seed"))), "seed to crash");
    await waitFor(() => exists(window, byRole("img", "Stopped", row("cron"))), "cron to end");
    await click(window, byRole("button", "Start service", row("api")));
    await waitFor(() => exists(window, byRole("img", "Running", row("api"))), "api to run");

    await new Promise((r) => setTimeout(r, 1200)); // the body's opening and an uptime tick
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-cards.png"), await window.screenshot());

    await click(window, byRole("button", "Stop service", row("api")));
    await waitFor(() => exists(window, byRole("img", "Stopped", row("api"))), "api to stop");
    await waitFor(async () => (await window.invoke("list_running")).value.length === 1, "the core to end api");

    // Cancel keeps everything; the second question is answered Delete.
    await window.invoke("automation_answer_confirms", { answers: [false, true] });
    await click(window, "//button[normalize-space()='Delete project']");
    const question = {
      title: "Delete project",
      message: 'Delete project "Harbour Shop"? This cannot be undone. 1 service currently running will be stopped.',
      okLabel: "Delete",
      cancelLabel: "Cancel",
    };
    await waitFor(async () => (await window.invoke("automation_confirms")).value.length === 1, "the first question");
    assert.ok(await exists(window, header));
    assert.equal((await window.invoke("list_projects")).value.length, 1);

    await click(window, "//button[normalize-space()='Delete project']");
    await waitFor(async () => !(await exists(window, header)), "the card to go");
    assert.deepEqual((await window.invoke("automation_confirms")).value, [question, question]);
    assert.deepEqual((await window.invoke("list_projects")).value, []);
    await waitFor(async () => (await window.invoke("list_running")).value.length === 0, "web to be stopped");
  });

  test("a service that ignores SIGTERM reads Stopping… with its button off until the core ends it, then Stopped", async () => {
    const session = await openWindow({ store: stubborn });
    opened.push(session);
    const { window } = session;
    await click(window, byRole("button", "Stubborn Works"));
    await click(window, byRole("button", "Start service", row("stubborn")));
    await waitFor(() => exists(window, byRole("img", "Running", row("stubborn"))), "stubborn to run");

    const clickedAt = Date.now();
    await click(window, byRole("button", "Stop service", row("stubborn")));
    await waitFor(() => exists(window, byRole("img", "Stopping…", row("stubborn"))), "the row to say it is stopping");
    assert.match(await rowText(window, "stubborn"), /Stopping…/);
    const toggle = await find(window, byRole("button", "Stop service", row("stubborn")));
    assert.equal(await window.command("GET", `/element/${toggle}/enabled`), false);
    assert.equal(await window.command("GET", `/element/${toggle}/attribute/title`), "Stopping…");
    assert.equal(await exists(window, byRole("button", "Start service", row("stubborn"))), false);
    const listed = (await window.invoke("list_running")).value;
    assert.deepEqual(listed.map((s) => s.status), ["stopping"]);
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-stopping-row.png"), await window.screenshot());

    // The grace is 5 s; SIGKILL ends the group after it.
    await waitFor(() => exists(window, byRole("img", "Stopped", row("stubborn"))), "the row to say Stopped", 15000);
    assert.ok(Date.now() - clickedAt > 4000, "Stopped only once the core ended the run");
    assert.equal(await window.command("GET", `/element/${await find(window, byRole("button", "Start service", row("stubborn")))}/enabled`), true);
    assert.deepEqual((await window.invoke("list_running")).value, []);
  });
});
