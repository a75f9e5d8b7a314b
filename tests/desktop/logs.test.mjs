// End to end in the desktop window: a running service's output in its log panel, coloured as
// it was written. Under xvfb-run (make test-desktop).

import assert from "node:assert/strict";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, describe, test } from "node:test";
import { click, corvelBinary, exists, openWindow, waitFor } from "./window.mjs";

/** A store of one project, ids `{base}0` for it and `{base}1`… for its services, which run in
 * the home folder. */
const oneProject = (base, name, services) => (home) =>
  JSON.stringify([
    {
      id: `${base}0`,
      name,
      services: services.map((service, i) => ({ id: `${base}${i + 1}`, ...service, cwd: home, enabled: true })),
      createdAt: "2026-01-01T00:00:00+00:00",
    },
  ]);

const store = oneProject("3c9e1d2a-7b4f-4e6a-9d8c-1a2b3c4d5e6", "Harbour Shop", [
  {
    name: "api",
    command: "echo 'api ready'; sleep 0.2; echo 'warn on stderr' >&2; sleep 0.2; printf '\\033[32mgreen by itself\\033[0m\\n'; exec sleep 60",
    folderLabel: "shop",
  },
]);

/** The rendered colour of each text run of the log panel, by its text. */
const runsOf = (window, panel) =>
  window.execute(
    `const panel = document.querySelector('section[aria-label="' + arguments[0] + '"]');
     if (!panel) return null;
     const runs = {};
     for (const span of panel.querySelectorAll("span")) {
       const text = span.textContent.replace(/\\u00a0/g, " ").trim();
       if (text) runs[text] = getComputedStyle(span).color;
     }
     return runs;`,
    panel,
  );

describe("the log panel in the desktop window", () => {
  const opened = [];
  after(async () => {
    for (const session of opened) await session.close();
  });
  /** A window on the store, with the project's card opened. */
  const openCard = async (projectStore, project) => {
    const session = await openWindow({ store: projectStore });
    opened.push(session);
    await click(session.window, `//button[@aria-expanded="false"][@aria-label="${project}"]`);
    return session.window;
  };

  test("shows a running service's lines, standard error in red", async () => {
    const window = await openCard(store, "Harbour Shop");
    await click(window, `//li[@aria-label="api"]//button[@aria-label="Start service"]`);
    await click(window, `//li[@aria-label="api"]//button[@aria-label="View logs"]`);

    const runs = await waitFor(async () => {
      const seen = await runsOf(window, "Logs · api");
      return seen && seen["green by itself"] ? seen : null;
    }, "the service's lines in the panel");
    const foreground = "rgb(228, 228, 231)";
    assert.equal(runs["api ready"], foreground);
    const [r, g, b] = runs["warn on stderr"].match(/\d+/g).map(Number);
    assert.ok(r > 2 * g && r > 2 * b, `standard error drawn in ${runs["warn on stderr"]}`);
    const [r2, g2] = runs["green by itself"].match(/\d+/g).map(Number);
    assert.ok(g2 > r2 + 50, `the line's own green drawn in ${runs["green by itself"]}`);

    // A picture for a person to look at.
    const shots = join(dirname(corvelBinary), "screenshots");
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-log-panel.png"), await window.screenshot());
  });

  test("marks where each run ended, says why a row crashed, and shows colour and Python output as written", async () => {
    const picocolors = fileURLToPath(new URL("../../ui/node_modules/picocolors/picocolors.js", import.meta.url));
    const window = await openCard(
      oneProject("3c9e1d2a-7b4f-4e6a-9d8c-1a2b3c4d5e8", "Real Runs", [
        {
          name: "web",
          // picocolors decides as Vite and Next do; Python holds its output back in a pipe
          // unless told otherwise.
          command: `node -e 'console.log(require(${JSON.stringify(picocolors)}).green("ready in 120 ms"))'; python3 -c 'import time; print("Watching for file changes"); time.sleep(60)'`,
        },
        { name: "worker", command: "sleep 0.5; echo 'worker up'; kill -SEGV $$" },
      ]),
      "Real Runs",
    );

    await click(window, `//li[@aria-label="worker"]//button[@aria-label="View logs"]`);
    await click(window, `//li[@aria-label="worker"]//button[@aria-label="Start service"]`);
    const ended = await waitFor(async () => {
      const seen = await runsOf(window, "Logs · worker");
      return seen && seen["— ended by SIGSEGV —"] ? seen : null;
    }, "the end line of the crashed run");
    assert.ok(ended["worker up"], "the run's line is there too");
    assert.equal(
      await waitFor(() => window.execute(`return document.querySelector('li[aria-label="worker"]').getAttribute("title");`), "the row's tooltip"),
      "Ended by SIGSEGV",
    );
    const shots = join(dirname(corvelBinary), "screenshots");
    await mkdir(shots, { recursive: true });
    await writeFile(join(shots, "window-crashed-run.png"), await window.screenshot());

    await click(window, `//li[@aria-label="web"]//button[@aria-label="View logs"]`);
    await click(window, `//li[@aria-label="web"]//button[@aria-label="Start service"]`);
    const web = await waitFor(async () => {
      const seen = await runsOf(window, "Logs · web");
      return seen && seen["Watching for file changes"] ? seen : null;
    }, "Python's line while it runs");
    const [r, g, b] = web["ready in 120 ms"].match(/\d+/g).map(Number);
    assert.ok(g > r + 50 && g > b, `picocolors' green drawn in ${web["ready in 120 ms"]}`);
    await click(window, `//li[@aria-label="web"]//button[@aria-label="Stop service"]`);
    await waitFor(async () => (await runsOf(window, "Logs · web"))?.["— stopped —"], "the end line of the stopped run");
  });

  test("a refused start says why on its row and in its log; a crash and its end line are still there after a reload", async () => {
    // A port this test holds: the core refuses a service configured on it.
    const holder = createServer();
    await new Promise((resolve) => holder.listen(0, "127.0.0.1", resolve));
    const { port } = holder.address();
    const command = (await readFile(`/proc/${process.pid}/comm`, "utf8")).trim();
    const why = `Port ${port} is already in use by ${command} (pid ${process.pid})`;
    try {
      const window = await openCard(
        oneProject("3c9e1d2a-7b4f-4e6a-9d8c-1a2b3c4d5e9", "Kept Ends", [
          { name: "api", command: "echo 'panic: boom' >&2; exit 101" },
          { name: "web", command: "exec sleep 60", port },
        ]),
        "Kept Ends",
      );
      const title = (name) =>
        window.execute(`return document.querySelector('li[aria-label="${name}"]')?.getAttribute("title") ?? null;`);

      await click(window, `//li[@aria-label="web"]//button[@aria-label="View logs"]`);
      await click(window, `//li[@aria-label="web"]//button[@aria-label="Start service"]`);
      await waitFor(() => exists(window, `//li[@aria-label="web"]//*[@role="img"][@aria-label="Crashed"]`), "web to be refused");
      assert.equal(await waitFor(() => title("web"), "the refused row's tooltip"), `Not started: ${why}`);
      await waitFor(async () => (await runsOf(window, "Logs · web"))?.[`— not started: ${why} —`], "the refusal in the log");

      await click(window, `//li[@aria-label="api"]//button[@aria-label="Start service"]`);
      await waitFor(() => exists(window, `//li[@aria-label="api"]//*[@role="img"][@aria-label="Crashed"]`), "api to crash");
      assert.equal(await waitFor(() => title("api"), "the crashed row's tooltip"), "Exited with code 101");

      await window.command("POST", "/refresh", {});
      await waitFor(
        () => window.execute("return document.readyState === 'complete' && !!document.querySelector('header h1');"),
        "the page to load again",
      );
      await click(window, `//button[@aria-expanded="false"][@aria-label="Kept Ends"]`);
      await waitFor(() => exists(window, `//li[@aria-label="api"]//*[@role="img"][@aria-label="Crashed"]`), "api still crashed");
      assert.equal(await title("api"), "Exited with code 101");
      await click(window, `//li[@aria-label="api"]//button[@aria-label="View logs"]`);
      const runs = await waitFor(async () => {
        const seen = await runsOf(window, "Logs · api");
        return seen?.["— exited with code 101 —"] ? seen : null;
      }, "the end line after the reload");
      assert.ok(runs["panic: boom"], "the run's line is there too");
    } finally {
      await new Promise((resolve) => holder.close(resolve));
    }
  });

  test("answers the page's calls and stops another service during an endless flood", async () => {
    const window = await openCard(
      oneProject("3c9e1d2a-7b4f-4e6a-9d8c-1a2b3c4d5e7", "Flood Works", [
        { name: "flood", command: "yes 'flood line 0123456789 abcdefghijklmnopqrstuvwxyz'" },
        { name: "quiet", command: "exec sleep 600" },
      ]),
      "Flood Works",
    );
    // Each start is seen through before the next: the calls below count on both running.
    await click(window, `//li[@aria-label="quiet"]//button[@aria-label="Start service"]`);
    await waitFor(() => exists(window, `//li[@aria-label="quiet"]//button[@aria-label="Stop service"]`), "quiet to run");
    await click(window, `//li[@aria-label="flood"]//button[@aria-label="Start service"]`);
    await waitFor(() => exists(window, `//li[@aria-label="flood"]//button[@aria-label="Stop service"]`), "flood to run");
    await click(window, `//li[@aria-label="flood"]//button[@aria-label="View logs"]`);
    await waitFor(async () => {
      const runs = await runsOf(window, "Logs · flood");
      return runs && Object.keys(runs).some((text) => text.startsWith("flood line")) ? runs : null;
    }, "the flood in its panel");

    // Calls made while the flood goes on come back, and say both still run.
    for (let i = 0; i < 10; i++) {
      const { value: states, error } = await window.invoke("list_running", {});
      assert.equal(error, undefined);
      assert.equal(states.filter((s) => s.status === "running").length, 2);
    }
    await click(window, `//li[@aria-label="quiet"]//button[@aria-label="Stop service"]`);
    await waitFor(() => window.execute(`return document.querySelector('li[aria-label="quiet"]').textContent.includes("Stopped");`), "quiet stopped");
    await click(window, `//li[@aria-label="flood"]//button[@aria-label="Stop service"]`);
    await waitFor(() => window.execute(`return document.querySelector('li[aria-label="flood"]').textContent.includes("Stopped");`), "flood stopped");
  });
});
