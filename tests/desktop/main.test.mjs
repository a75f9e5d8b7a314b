// End to end: the dashboard's main view in the real window — empty state, the quit question
// answered through the automation seam, screenshots through WebDriver.

import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { corvelBinary, waitFor, WebDriverError, windowOpener } from "./window.mjs";

const shots = join(dirname(corvelBinary), "screenshots");

const sleeper = (home) =>
  JSON.stringify([
    {
      id: "p1",
      name: "Harbour Shop",
      services: [{ id: "p1-s0", name: "api", command: "exec sleep 300", cwd: home, enabled: true }],
      createdAt: "2024-05-01T10:00:00.000Z",
    },
  ]);

/** PNG width and height from its header. */
const pngSize = (png) => [png.readUInt32BE(16), png.readUInt32BE(20)];

/** Asks the window to close as its close button does, and tells whether it went. */
async function requestClose(window, processes) {
  await window.execute("window.close(); return null;").catch((error) => assert.ok(error instanceof WebDriverError, error));
  try {
    await waitFor(async () => (await processes()).length === 0, "the window to end", 3000);
    return "closed";
  } catch {
    return "open";
  }
}

describe("the main view in the window", () => {
  const open = windowOpener(after);

  test("shows the empty state with its texts, and WebDriver's screenshot answers", async () => {
    const { window } = await open();
    const texts = [
      "Your local environments, all in one place.",
      "Drop a folder here",
      "browse for one",
      "We auto-detect",
      "Start/stop services with one click. Logs streamed live.",
      "More on the way",
      "npm run dev / npm start",
    ];
    const body = await waitFor(async () => {
      const text = await window.execute("return document.body.innerText;");
      return texts.every((t) => text.includes(t)) && text;
    }, "the empty state");
    assert.ok(!body.includes("Loading projects…"));
    // The header keeps room for the window's own buttons at its left.
    const left = await window.execute("return document.querySelector('header svg').getBoundingClientRect().left;");
    assert.ok(left >= 96, `the logo starts at ${left}px`);

    await new Promise((r) => setTimeout(r, 500)); // the empty state's fade-in
    const png = await window.screenshot();
    assert.deepEqual(pngSize(png), [1280, 800]);
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-empty.png"), png);
  });

  test("closes at once when nothing runs", async () => {
    const { window, processes } = await open({ store: sleeper });
    await waitFor(() => window.execute("return document.body.innerText.includes('Harbour Shop');"), "the project");
    await window.invoke("automation_answer_confirms", { answers: [false] });
    assert.equal(await requestClose(window, processes), "closed");
  });

  test("with a service running asks \"Quit Corvel?\"; Cancel keeps it, Stop & Quit stops it and ends the window", async () => {
    const { window, processes } = await open({ store: sleeper });
    await waitFor(() => window.execute("return document.body.innerText.includes('Harbour Shop');"), "the project");
    const started = await window.invoke("start_service", { serviceId: "p1-s0" });
    const pid = started.value;
    assert.equal(typeof pid, "number", JSON.stringify(started));
    // The page learns of the start from the core's event.
    // The page knows of the start once its card counts the service as running.
    await waitFor(() => window.execute("return document.body.innerText.includes('1 / 1 running');"), "the page to see it run");

    await window.invoke("automation_answer_confirms", { answers: [false, true] });
    assert.equal(await requestClose(window, processes), "open");
    assert.ok((await processes()).includes(pid), "Cancel stops nothing");
    const asked = (await window.invoke("automation_confirms")).value;
    assert.deepEqual(asked, [
      {
        title: "Quit Corvel?",
        message: "1 service currently running will be stopped before Corvel quits.",
        okLabel: "Stop & Quit",
        cancelLabel: "Cancel",
      },
    ]);

    assert.equal(await requestClose(window, processes), "closed");
  });
});
