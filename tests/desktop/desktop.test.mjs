// End to end: the real desktop window (`corvel --automation`) driven by WebKitWebDriver under
// Xvfb, each test with a home folder of its own.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/desktop/   (make test-desktop)

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { access, constants } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { corvelBinary, waitFor, WebDriverError, windowOpener } from "./window.mjs";

const project = (id, name, services) => ({
  id,
  name,
  services: services.map(([serviceName, command, cwd], i) => ({
    id: `${id}-s${i}`,
    name: serviceName,
    command,
    cwd,
    enabled: true,
  })),
  createdAt: "2024-05-01T10:00:00.000Z",
});

/** Drives the X pointer and finds windows, as a user would (xdotool). */
const xdotool = (...args) => execFileSync("xdotool", args.map(String), { timeout: 10000 }).toString().trim();

before(async () => {
  await access(corvelBinary, constants.X_OK).catch(() => {
    throw new Error(`${corvelBinary} is missing: build the program first (make corvel), or point CORVEL_BIN at it`);
  });
  assert.ok(process.env.DISPLAY || process.env.WAYLAND_DISPLAY, "no display: run under xvfb-run");
});

describe("the desktop window", () => {
  const open = windowOpener(after);

  test("shows the built-in page and answers list_projects through the bridge", async () => {
    const store = [
      project("p1", "Harbour Shop", [["web", "npm run dev", "/srv/shop"]]),
      project("p2", "Field Notes", [["docs", "npm run docs", "/srv/notes"]]),
    ];
    const { window } = await open({ store: JSON.stringify(store, null, 2) });

    const page = await window.execute(`return {
      href: location.href,
      title: document.title,
      kind: window.__CORVEL_HOST__ && window.__CORVEL_HOST__.kind,
      background: getComputedStyle(document.body).backgroundColor,
    };`);
    assert.equal(page.href, "corvel://localhost/index.html");
    assert.equal(page.title, "Corvel");
    assert.equal(page.kind, "desktop");
    // The stylesheet came through and applies: the page is dark (grey-950), not WebKit's white.
    const lightness = /^oklch\(([\d.]+) /.exec(page.background)?.[1];
    assert.ok(page.background === "rgb(9, 9, 11)" || Math.abs(Number(lightness) - 0.141) < 0.001, page.background);

    // Each built file is served from the program with the type its extension calls for.
    const types = await window.run(`async () => {
      const type = async (url) => {
        const response = await fetch(url);
        return [response.status, response.headers.get("content-type")];
      };
      return {
        index: await type("/index.html"),
        script: await type(document.querySelector("script[type=module]").src),
        style: await type(document.querySelector("link[rel=stylesheet][href*=assets]").href),
        missing: await type("/assets/missing.js"),
      };
    }`);
    assert.deepEqual(types.value, {
      index: [200, "text/html; charset=utf-8"],
      script: [200, "text/javascript"],
      style: [200, "text/css"],
      missing: [404, "text/plain; charset=utf-8"],
    });

    const listed = await window.invoke("list_projects");
    assert.deepEqual(
      listed.value.map((p) => [p.id, p.name, p.services.map((s) => s.command)]),
      [
        ["p1", "Harbour Shop", ["npm run dev"]],
        ["p2", "Field Notes", ["npm run docs"]],
      ],
    );
    // The page's own load went the same way and shows both projects.
    await waitFor(
      () => window.execute(`const text = document.querySelector("[aria-label=Projects]")?.textContent ?? "";
        return text.includes("Harbour Shop") && text.includes("Field Notes");`),
      "the projects on the page",
    );

    assert.deepEqual(await window.rect(), { x: 160, y: 100, width: 1280, height: 800 });
  });

  test("delivers the core's events: a started service's status and output reach the page", async () => {
    const { window } = await open({
      store: (home) => JSON.stringify([project("p1", "Echo", [["say hi", "echo hi; echo there >&2", home]])]),
    });

    const seen = await window.run(`async () => {
      const host = window.__CORVEL_HOST__;
      const events = [];
      let finished;
      const ended = new Promise((resolve) => (finished = resolve));
      // The output and the final status come from different tasks: wait for both.
      const check = () => {
        const final = events.some(([name, p]) => name === "service-status" && p.status !== "running");
        if (final && events.filter(([name]) => name === "service-log").length >= 2) finished();
      };
      const stopStatus = await host.listen("service-status", (payload) => {
        events.push(["service-status", payload]);
        check();
      });
      const stopLog = await host.listen("service-log", (payload) => {
        events.push(["service-log", payload]);
        check();
      });
      const pid = await host.invoke("start_service", { serviceId: "p1-s0" });
      await ended;
      stopStatus();
      stopLog();
      return { pid, events };
    }`);
    assert.equal(seen.error, undefined, seen.error);
    const { pid, events } = seen.value;
    assert.equal(typeof pid, "number");

    const statuses = events.filter(([name]) => name === "service-status").map(([, p]) => p);
    assert.equal(statuses.length, 2, JSON.stringify(statuses));
    assert.equal(statuses[0].serviceId, "p1-s0");
    assert.equal(statuses[0].status, "running");
    assert.equal(statuses[0].pid, pid);
    assert.equal(statuses[1].status, "stopped");
    assert.equal(statuses[1].pid, undefined);

    const lines = events.filter(([name]) => name === "service-log").map(([, p]) => [p.stream, p.line]);
    assert.deepEqual(
      lines.sort(),
      [
        ["stderr", "there"],
        ["stdout", "hi"],
      ],
    );
    assert.equal(events[0][0], "service-status", "the start is reported before any output");
  });

  test("refuses what the window does not grant, with an error the page can show", async () => {
    const { window } = await open();
    const cases = [
      ["host_list_folders", { path: null }, "host service host_list_folders is not available here"],
      ["host_set_size", { width: 10, height: 10 }, "host service host_set_size is not available here"],
      ["host_open_url", { url: "file:///etc/passwd" },
        "cannot open file:///etc/passwd: only http, https, mailto and tel addresses are opened"],
      ["host_confirm", { title: "t", message: "m" },
        "invalid args `okLabel` for command `host_confirm`: command host_confirm missing required key okLabel"],
      ["List_projects", {}, "Command List_projects not found"],
    ];
    for (const [name, args, error] of cases) {
      assert.deepEqual(await window.invoke(name, args), { error: `Error: ${error}` }, name);
    }
    // A granted service with nothing to show answers null.
    assert.deepEqual(await window.invoke("host_write_clipboard", { text: "npm run dev" }), { value: null });
  });

  test("a folder dragged in from another program reaches the page as a drop; the view stays on the page", async (t) => {
    const { window, home } = await open();
    await window.run(`async () => {
      window.drags = [];
      await Promise.all(["host-drag-enter", "host-drag-over", "host-drop", "host-drag-leave"].map((name) =>
        window.__CORVEL_HOST__.listen(name, (payload) => window.drags.push([name, payload]))));
    }`);

    // A stand-in for a file manager at the screen's top-left corner, clear of the window.
    const source = spawn(join(dirname(corvelBinary), "corvel_drag_source"), [home], { stdio: ["ignore", "pipe", "inherit"] });
    t.after(() => source.kill());
    await new Promise((resolve, reject) => {
      source.stdout.once("data", resolve);
      source.once("error", reject);
    });
    const pointer = xdotool;
    const names = () => window.execute("return window.drags.map(([name]) => name);");
    pointer("mousemove", 60, 60);
    pointer("mousedown", 1);
    for (const [x, y] of [[70, 70], [90, 90], [140, 140], [300, 300], [500, 400], [640, 460]]) {
      pointer("mousemove", x, y);
      await new Promise((r) => setTimeout(r, 50));
    }
    await waitFor(async () => (await names()).includes("host-drag-over"), "the drag to be reported");
    pointer("mouseup", 1);
    await waitFor(async () => (await names()).includes("host-drop"), "the drop");

    const drags = await window.execute("return window.drags;");
    assert.deepEqual(drags[0], ["host-drag-enter", { paths: [home] }]);
    assert.deepEqual(drags.at(-1), ["host-drop", { paths: [home] }]);
    assert.deepEqual(new Set(drags.slice(1, -1).map(([name]) => name)), new Set(["host-drag-over"]));
    assert.equal(await window.execute("return location.href;"), "corvel://localhost/index.html");
  });

  test("the confirmation dialog answers whether its confirm button was pressed", async () => {
    const { window } = await open();
    for (const [button, expected] of [["Stop all", true], ["Keep", false]]) {
      await window.execute(`window.answer = undefined;
        window.__CORVEL_HOST__.invoke("host_confirm", {
          title: "Stop 2 services?", message: "They keep running otherwise.", okLabel: "Stop all", cancelLabel: "Keep",
        }).then((value) => (window.answer = value), (error) => (window.answer = "error: " + error.message));
        return null;`);
      // The dialog is a window of its own with the title; cancel sits left, confirm right.
      const dialog = xdotool("search", "--sync", "--onlyvisible", "--name", "^Stop 2 services\\?$").split("\n")[0];
      const geometry = Object.fromEntries(
        xdotool("getwindowgeometry", "--shell", dialog).split("\n").map((line) => line.split("=")).map(([k, v]) => [k, Number(v)]),
      );
      const x = geometry.X + geometry.WIDTH * (button === "Keep" ? 0.25 : 0.75);
      xdotool("mousemove", Math.round(x), geometry.Y + geometry.HEIGHT - 12);
      await new Promise((r) => setTimeout(r, 200));
      xdotool("click", 1);
      const answer = await waitFor(() => window.execute("return window.answer === undefined ? null : [window.answer];"), "the answer");
      assert.deepEqual(answer, [expected], button);
    }
  });

  test("a guarded close becomes a request to the page, and the page ends the window", async () => {
    // A running service makes the page's own guard ask; the seam answers Cancel for it.
    const { window, processes } = await open({
      store: (home) => JSON.stringify([project("p1", "Sleeper", [["nap", "exec sleep 300", home]])]),
    });
    // Started only once the page has its list: a start between its subscription and its first
    // listing of running services would go unseen.
    await waitFor(() => window.execute("return document.body.innerText.includes('Sleeper');"), "the project");
    const service = (await window.invoke("start_service", { serviceId: "p1-s0" })).value;
    assert.equal(typeof service, "number");
    // The page knows of the start once its card counts the service as running.
    await waitFor(() => window.execute("return document.body.innerText.includes('1 / 1 running');"), "the page to see it run");
    await window.invoke("automation_answer_confirms", { answers: [false] });
    await window.run(`async () => {
      const host = window.__CORVEL_HOST__;
      await host.listen("host-close-requested", () => (window.closeRequests = (window.closeRequests ?? 0) + 1));
      await host.invoke("host_set_close_guard", { enabled: true });
    }`);
    await window.execute("window.close(); return null;");
    // Polled: while the native question is on screen a WebDriver call may fail and is retried.
    await waitFor(() => window.execute("return window.closeRequests === 1;"), "the close request");
    await waitFor(async () => (await window.invoke("automation_confirms")).value?.length === 1, "the page's question");
    // Vetoed: the window and its page are still there.
    await waitFor(async () => (await window.execute("return document.title;")) === "Corvel", "the page after the question");
    assert.ok((await processes()).length > 1);

    // The window may end before WebDriver's own answer gets out.
    await window
      .execute(`window.__CORVEL_HOST__.invoke("host_window_close", {}); return null;`)
      .catch((error) => assert.ok(error instanceof WebDriverError, error));
    // The core does nothing to running children when the window ends: the service lives on.
    await waitFor(async () => (await processes()).every((pid) => pid === service), "the program and WebKit's processes to end");
    assert.deepEqual(await processes(), [service]);
    process.kill(service, "SIGKILL");
    await assert.rejects(window.execute("return 1;"), WebDriverError);
  });
});
