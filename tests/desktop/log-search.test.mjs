// End to end in the desktop window: searching a log panel, and Save, which the window answers
// with a path through the automation seam instead of its file dialog. Under xvfb-run
// (make test-desktop).

import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { basename, dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { click, corvelBinary, ELEMENT, waitFor, windowOpener } from "./window.mjs";

const shots = join(dirname(corvelBinary), "screenshots");
const panel = `//section[@aria-label="Logs · api"]`;

/** A store of one project whose one service prints three lines with "needle" and runs on. */
const store = (home) =>
  JSON.stringify([
    {
      id: "6b1d3e5f-2a4c-4e8b-9f0a-1c2d3e4f5a60",
      name: "Needle Works",
      services: [
        {
          id: "6b1d3e5f-2a4c-4e8b-9f0a-1c2d3e4f5a61",
          name: "api",
          command: "echo 'first needle'; echo 'hay'; echo 'second needle'; echo 'third needle'; exec sleep 60",
          cwd: home,
          enabled: true,
        },
      ],
      createdAt: "2026-01-01T00:00:00+00:00",
    },
  ]);

/** The text the search field is described by: its count. */
const searchCount = (window) =>
  window.execute(
    `const field = document.querySelector('input[aria-label="Search logs"]');
     return field ? document.getElementById(field.getAttribute("aria-describedby"))?.textContent ?? null : null;`,
  );

const pageText = (window) => window.execute("return document.body.textContent;");

describe("searching and saving logs in the desktop window", () => {
  const open = windowOpener(after);

  /** A window with the service running and its log panel showing its last line. */
  async function runningPanel() {
    const session = await open({ store });
    const { window } = session;
    await click(window, `//button[@aria-expanded="false"][@aria-label="Needle Works"]`);
    await click(window, `//li[@aria-label="api"]//button[@aria-label="Start service"]`);
    await click(window, `//li[@aria-label="api"]//button[@aria-label="View logs"]`);
    await waitFor(
      () => window.execute(`return document.querySelector('section[aria-label="Logs · api"]')?.textContent.includes("third needle");`),
      "the service's lines in the panel",
    );
    return session;
  }

  test("the search bar opens, takes the typing and counts the matches", async () => {
    const { window } = await runningPanel();
    await click(window, `${panel}//button[@aria-label="Search logs"]`);
    const [field] = await window.command("POST", "/elements", { using: "xpath", value: `${panel}//input[@aria-label="Search logs"]` });
    assert.ok(field, "the search field");
    assert.equal(
      await window.execute(`return document.activeElement === arguments[0];`, field),
      true,
      "the field has the keyboard",
    );
    await window.command("POST", `/element/${field[ELEMENT]}/value`, { text: "needle" });
    await waitFor(async () => (await searchCount(window)) === "1 of 3", "the count 1 of 3");

    await new Promise((r) => setTimeout(r, 300)); // the panel's opening motion
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-log-search.png"), await window.screenshot());
  });

  test("Save writes the core's history to the path the dialog gives", async () => {
    const { window, home } = await runningPanel();
    const path = join(home, "saved", "api.log");
    await mkdir(dirname(path), { recursive: true });
    const { error } = await window.invoke("automation_answer_saves", { answers: [path] });
    assert.equal(error, undefined);

    await click(window, `${panel}//button[@aria-label="Save logs"]`);
    await waitFor(async () => (await pageText(window)).includes("Saved 4 log lines"), "the success note");
    assert.ok(existsSync(path), `${basename(path)} written`);
    const lines = (await readFile(path, "utf8")).replace(/\n$/, "").split("\n");
    assert.deepEqual(lines, ["first needle", "hay", "second needle", "third needle"]);
  });
});
