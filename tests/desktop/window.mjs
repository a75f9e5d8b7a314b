// Drives the real Corvel window through WebKitWebDriver (Debian's webkit2gtk-driver): the
// driver starts `corvel --automation` with a home folder of its own and hands out a WebDriver
// session on the window's page. Needs a display (the tests run under xvfb-run).

import { spawn } from "node:child_process";
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

/** The program under test: $CORVEL_BIN, else build/corvel of this checkout. */
export const corvelBinary = resolve(
  process.env.CORVEL_BIN ?? fileURLToPath(new URL("../../build/corvel", import.meta.url)),
);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

/** Polls fn until it returns a truthy value; fails with what it last saw after `limit` ms. */
export async function waitFor(fn, what, limit = 15000) {
  const until = Date.now() + limit;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}; last: ${last?.message ?? JSON.stringify(last)}`);
    await sleep(50);
  }
}

/** WebDriver's key for an element reference. */
export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/**
 * Clicks the one element an XPath over roles and accessible labels finds. As a person would, it
 * waits until the element is there and can take the click: a row re-rendered by a status change
 * may refuse it for a moment.
 */
export async function click(window, xpath) {
  await waitFor(async () => {
    const elements = await window.command("POST", "/elements", { using: "xpath", value: xpath }).catch(() => []);
    if (elements.length !== 1) return null;
    // WebDriver clicks where the element is when asked; one still moving (in a card that is
    // opening, say) would have the click land on whatever comes there.
    const still = await window
      .run(
        `async (element) => {
          const rect = () => JSON.stringify(element.getBoundingClientRect());
          const first = rect();
          await new Promise((done) => setTimeout(done, 100));
          return rect() === first;
        }`,
        elements[0],
      )
      .then((answer) => answer.value === true, () => false);
    if (!still) return null;
    return window.command("POST", `/element/${elements[0][ELEMENT]}/click`, {}).then(() => true, () => null);
  }, `one element to click at ${xpath}`);
}

/** Whether an XPath over roles and accessible labels finds anything now. */
export async function exists(window, xpath) {
  return (await window.command("POST", "/elements", { using: "xpath", value: xpath })).length > 0;
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ""}`);
    this.code = value?.error;
  }
}

/** Pids of the processes started with this home folder: the program, WebKit's, services. */
export async function processesOfHome(home) {
  const mark = Buffer.from(`\0HOME=${home}\0`);
  const pids = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = Buffer.concat([Buffer.from([0]), await readFile(`/proc/${entry}/environ`)]);
      if (environ.includes(mark)) pids.push(Number(entry));
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return pids;
}

/** A WebDriver session on the Corvel window. */
export class Window {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async command(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new WebDriverError(response.status, answer.value);
    return answer.value;
  }

  /** Runs a function body in the page and returns its result. */
  execute(script, ...args) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  /**
   * Runs an async function in the page: `fn` is the text of an async arrow function taking the
   * args; its resolved value comes back, a rejection comes back as {error: message}.
   */
  run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      (${fn})(...Array.prototype.slice.call(arguments, 0, -1)).then(
        (value) => done({ value }),
        (error) => done({ error: error instanceof Error ? "Error: " + error.message : "not an Error: " + String(error) }));`;
    return this.command("POST", "/execute/async", { script, args });
  }

  /** The page's bridge call: {value} or {error: "Error: <message>"}. */
  invoke(name, args = {}) {
    return this.run("async (name, args) => window.__CORVEL_HOST__.invoke(name, args)", name, args);
  }

  rect() {
    return this.command("GET", "/window/rect");
  }

  /** PNG bytes of the page. */
  async screenshot() {
    return Buffer.from(await this.command("GET", "/screenshot"), "base64");
  }
}

/**
 * Starts WebKitWebDriver and a session on `corvel --automation` with a fresh home folder, or
 * with `home`, the folder of a program started before (then the folder stays the caller's);
 * `store` (text, or a function of the home folder giving it) becomes the home's db.json when
 * given. Returns the window, the home, processes() (the pids of the program and the processes
 * it started), and close(), which ends the session, the driver and the home.
 */
export async function openWindow({ store, home: given } = {}) {
  const home = given ?? (await mkdtemp(join(tmpdir(), "corvel-desktop-")));
  const storeDir = join(home, ".config", "Corvel");
  if (store !== undefined) {
    await mkdir(storeDir, { recursive: true });
    await writeFile(join(storeDir, "db.json"), typeof store === "function" ? store(home) : store);
  }
  const env = { ...process.env, HOME: home, NO_AT_BRIDGE: "1" };
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_DATA_HOME;
  delete env.XDG_CACHE_HOME;
  delete env.XDG_STATE_HOME;

  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  let driverErrors = "";
  driver.stderr.on("data", (chunk) => (driverErrors += chunk));
  const driverEnded = new Promise((r) => driver.once("exit", r));
  const base = `http://127.0.0.1:${port}`;

  const close = async () => {
    if (win) {
      await Promise.race([win.command("DELETE", "").catch(() => {}), sleep(5000)]);
    }
    driver.kill("SIGTERM");
    await driverEnded;
    // Whatever the session did not end (a program that failed to start a session, say).
    for (const pid of await processesOfHome(home)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    if (!given) await rm(home, { recursive: true, force: true });
  };

  let win;
  try {
    await waitFor(async () => (await (await fetch(`${base}/status`)).json()).value?.ready, "WebKitWebDriver");
    const response = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      // The driver waits for the program without end when it fails to start.
      signal: AbortSignal.timeout(30000),
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { "webkitgtk:browserOptions": { binary: corvelBinary, args: ["--automation"] } },
        },
      }),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`no session: ${JSON.stringify(answer.value)} ${driverErrors}`);
    win = new Window(base, answer.value.sessionId);
    // The window loads its page on its own: wait until the page has drawn its header.
    await waitFor(
      () => win.execute("return document.readyState === 'complete' && !!document.querySelector('header h1');"),
      "the page to load",
    );
    // The driver has the home too, to hand it on; the rest are the program and its children.
    const processes = async () => (await processesOfHome(home)).filter((pid) => pid !== driver.pid);
    return { window: win, home, processes, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/**
 * Opens windows for one suite and closes them all after it; call inside `describe` with
 * node:test's `after`.
 */
export function windowOpener(after) {
  const opened = [];
  after(async () => {
    for (const session of opened) await session.close();
  });
  return async (options) => {
    const session = await openWindow(options);
    opened.push(session);
    return session;
  };
}
