// End to end in the real window: a folder dragged in from another program opens the detection
// dialog, and "Create project" stores the project and shows its card.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/desktop/dialogs.test.mjs

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { access, constants, mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { corvelBinary, openWindow, waitFor } from "./window.mjs";

const xdotool = (...args) => execFileSync("xdotool", args.map(String), { timeout: 10000 }).toString().trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  await access(corvelBinary, constants.X_OK).catch(() => {
    throw new Error(`${corvelBinary} is missing: build the program first (make corvel), or point CORVEL_BIN at it`);
  });
  assert.ok(process.env.DISPLAY || process.env.WAYLAND_DISPLAY, "no display: run under xvfb-run");
});

/** Drags `path` from a stand-in file manager at the screen's corner onto the window's middle. */
async function dropFolder(t, path) {
  const source = spawn(join(dirname(corvelBinary), "corvel_drag_source"), [path], { stdio: ["ignore", "pipe", "inherit"] });
  t.after(() => source.kill());
  await new Promise((resolve, reject) => {
    source.stdout.once("data", resolve);
    source.once("error", reject);
  });
  xdotool("mousemove", 60, 60);
  xdotool("mousedown", 1);
  for (const [x, y] of [[70, 70], [90, 90], [140, 140], [300, 300], [500, 400], [640, 460]]) {
    xdotool("mousemove", x, y);
    await sleep(50);
  }
  // Let the window see the drag over it before the button goes up.
  await sleep(300);
  xdotool("mouseup", 1);
}

// Page-side lookups by role and accessible name, as a user finds things; they answer the element
// itself so that WebDriver can click it like a pointer would.
const FIND = `
  const nameOf = (el) => {
    const ids = el.getAttribute("aria-labelledby");
    if (ids) return ids.split(" ").map((id) => document.getElementById(id)?.textContent ?? "").join(" ").trim();
    return (el.getAttribute("aria-label") ?? el.textContent ?? "").trim();
  };
  const byRole = (root, role, name) =>
    [...root.querySelectorAll(role === "button" ? "button, [role=button]" : "[role=" + role + "]")]
      .find((el) => nameOf(el) === name) ?? null;
`;

describe("dialogs in the desktop window", () => {
  const opened = [];
  after(async () => {
    for (const session of opened) await session.close();
  });

  test("a dropped folder opens the detection dialog and Create project adds the card", async (t) => {
    const session = await openWindow();
    opened.push(session);
    const { window, home } = session;
    const folder = join(home, "harbour-shop");
    await mkdir(folder);
    await writeFile(join(folder, "package.json"), JSON.stringify({ scripts: { dev: "vite", start: "node ." } }));
    await writeFile(join(folder, ".env.example"), "TOKEN=\n");

    await dropFolder(t, folder);

    const dialog = await waitFor(
      () =>
        window.execute(`${FIND}
          const dialog = byRole(document, "dialog", "Folder analyzed");
          if (!dialog) return null;
          const description = document.getElementById(dialog.getAttribute("aria-describedby"));
          return { description: description?.textContent, text: dialog.textContent };`),
      "the detection dialog",
    );
    assert.equal(dialog.description, "harbour-shop — 1 service detected");
    assert.ok(dialog.text.includes("Missing .env file (.env.example exists)"), dialog.text);
    assert.ok(dialog.text.includes("No existing projects yet"), dialog.text);

    const button = await window.execute(`${FIND}
      return byRole(byRole(document, "dialog", "Folder analyzed"), "button", "Create project");`);
    await window.command("POST", `/element/${Object.values(button)[0]}/click`, {});

    await waitFor(
      () =>
        window.execute(`${FIND}
          const list = document.querySelector("[role=list][aria-label=Projects], ul[aria-label=Projects]");
          const heading = list && [...list.querySelectorAll("h1, h2, h3, h4")].find((h) => h.getAttribute("aria-label") === "harbour-shop");
          return !!heading && !byRole(document, "dialog", "Folder analyzed");`),
      "the new project's card, with the dialog gone",
    );
    const listed = await window.invoke("list_projects");
    assert.deepEqual(
      listed.value.map((p) => [p.name, p.services.map((s) => [s.name, s.command, s.cwd])]),
      [["harbour-shop", [["harbour-shop", "npm run dev", folder]]]],
    );
  });
});
