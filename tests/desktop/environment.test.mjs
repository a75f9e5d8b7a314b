// End to end in the window: an env file added in the edit dialog reaches the service, and the
// effective list names where its value came from.

import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { click, corvelBinary, exists, waitFor, windowOpener } from "./window.mjs";

const shots = join(dirname(corvelBinary), "screenshots");

const store = (home) =>
  JSON.stringify([
    {
      id: "p1",
      name: "Harbour Shop",
      services: [{ id: "api", name: "api", command: 'echo "GREETING=$GREETING"; exec sleep 60', cwd: home, enabled: true }],
      createdAt: "2024-05-01T10:00:00+00:00",
    },
  ]);

const byLabel = (role, label, scope = "") =>
  `${scope}//*[(@role='${role}' or local-name()='${role}') and @aria-label='${label}']`;
const row = (name) => `//li[@aria-label='${name}']`;
const button = (text, scope = "") => `${scope}//button[normalize-space(.)='${text}']`;
const regionText = (window, name) =>
  window.execute(`return document.querySelector('section[aria-label="' + arguments[0] + '"]')?.innerText ?? null;`, name);

describe("the environment a service gets, in the window", () => {
  const open = windowOpener(after);

  test("an env file added in the dialog reaches the service; the effective list names its source", async () => {
    const session = await open({ store });
    const { window, home } = session;
    await writeFile(join(home, ".env"), "GREETING=hello from the env file\n");

    await click(window, byLabel("button", "Harbour Shop"));
    await click(window, byLabel("button", "Edit service", row("api")));
    await click(window, button("Load .env"));
    await click(window, button("Save"));
    await waitFor(async () => (await window.invoke("list_projects")).value[0].services[0].envFiles?.[0] === ".env", "the env file to be stored");

    await click(window, byLabel("button", "Start service", row("api")));
    await waitFor(
      async () => (await window.invoke("get_recent_logs", { serviceId: "api" })).value.some((l) => l.line === "GREETING=hello from the env file"),
      "the service to print the file's value",
    );

    await click(window, byLabel("button", "Edit service", row("api")));
    await click(window, button("Show effective environment"));
    const text = await waitFor(async () => {
      const shown = await regionText(window, "Effective environment");
      return shown && shown.includes("GREETING") ? shown : null;
    }, "the effective list");
    assert.match(text, /GREETING\s+hello from the env file\s+\.env/);
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-effective-environment.png"), await window.screenshot());
    await click(window, button("Cancel"));
    await click(window, byLabel("button", "Stop service", row("api")));
    await waitFor(async () => (await window.invoke("list_running")).value.length === 0, "api to stop");
    assert.ok(!(await exists(window, "//*[@role='dialog']")));
  });
});
