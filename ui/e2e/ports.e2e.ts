// The ports panel against the real core: real listeners started here, the machine's lsof and
// kill, and stand-in lsof programs put first on the program's PATH where a listing has to be
// held back, come out empty or fail.

import type { Page } from "@playwright/test";
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { chmod, mkdtemp, readFile, rm, symlink, unlink, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { expect, test } from "./corvel";

interface Listener {
  child: ChildProcess;
  pid: number;
  port: number;
  /** The process name as lsof prints it. */
  command: string;
  exited: Promise<NodeJS.Signals | number | null>;
}

const listeners: ChildProcess[] = [];
const folders: string[] = [];

test.afterEach(async () => {
  for (const child of listeners.splice(0)) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  await Promise.all(folders.splice(0).map((dir) => rm(dir, { recursive: true, force: true })));
});

/** A small TCP server on a free loopback port; it can be told to shrug off SIGTERM. */
async function startListener({ ignoreTerm = false } = {}): Promise<Listener> {
  const script = `
    ${ignoreTerm ? "process.on('SIGTERM', () => {});" : ""}
    const server = require('node:net').createServer();
    server.listen(0, '127.0.0.1', () => process.stdout.write(server.address().port + '\\n'));`;
  const child = spawn(process.execPath, ["-e", script], { stdio: ["ignore", "pipe", "inherit"] });
  listeners.push(child);
  const exited = new Promise<NodeJS.Signals | number | null>((r) => child.once("exit", (code, signal) => r(signal ?? code)));
  const port = await new Promise<number>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once("line", (line) =>
      /^\d+$/.test(line) ? resolve(Number(line)) : reject(new Error(`the listener said ${JSON.stringify(line)}`)),
    );
    child.once("exit", () => reject(new Error("the listener ended before it listened")));
  });
  const command = (await readFile(`/proc/${child.pid}/comm`, "utf8")).trim();
  return { child, pid: child.pid!, port, command, exited };
}

const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** A folder of stand-in programs; `files` maps a name to its shell script. */
async function binFolder(files: Record<string, string> = {}) {
  const dir = await mkdtemp(join(tmpdir(), "corvel-ports-bin-"));
  folders.push(dir);
  for (const [name, body] of Object.entries(files)) {
    await writeFile(join(dir, name), `#!/bin/sh\n${body}\n`);
    await chmod(join(dir, name), 0o755);
  }
  return dir;
}

async function openPorts(page: Page) {
  await page.getByRole("button", { name: "Ports" }).click();
  const panel = page.getByRole("dialog", { name: "Open ports" });
  await expect(panel).toBeVisible();
  return panel;
}

// A row's text runs its cells together (":3000node4321…"): the port ends where the digits do.
const rowOf = (page: Page, port: number) => page.getByRole("row").filter({ hasText: new RegExp(`^:${port}(?!\\d)`) });

test.describe("ports panel", () => {
  test("lists a listener; a second opening shows the kept rows while it lists again", async ({ page, startCorvel }) => {
    const listener = await startListener();
    // lsof waits until the test lets it through, so the in-flight states can be seen.
    const gate = join(await binFolder(), "go");
    const bin = await binFolder({
      lsof: `while [ ! -e "$PORTS_GATE" ]; do sleep 0.05; done\nrm -f "$PORTS_GATE"\nexec /usr/bin/lsof "$@"`,
    });
    const corvel = await startCorvel(undefined, { env: { PATH: `${bin}:${process.env.PATH}`, PORTS_GATE: gate } });
    await page.goto(corvel.url);

    const panel = await openPorts(page);
    await expect(panel.getByText("TCP listeners on your machine. Kill any process holding a port you need.")).toBeVisible();
    await expect(panel.getByText("Listing ports…")).toBeVisible();
    await expect(panel.getByRole("button", { name: "Refresh" })).toBeDisabled();
    await expect(panel.getByText("0 listening · uses lsof -iTCP -sTCP:LISTEN")).toBeVisible();
    await writeFile(gate, "");

    const row = rowOf(page, listener.port);
    await expect(row.getByRole("cell")).toHaveText([
      `:${listener.port}`,
      listener.command,
      String(listener.pid),
      "127.0.0.1",
      "Kill",
    ]);
    await expect(panel.getByText("Listing ports…")).toHaveCount(0);
    await expect(panel.getByRole("button", { name: "Refresh" })).toBeEnabled();
    await expect(panel.getByRole("columnheader")).toHaveText(["Port", "Process", "PID", "Address", "Action"]);
    const rows = await panel.getByRole("row").count();
    await expect(panel.getByText(`${rows - 1} listening · uses lsof -iTCP -sTCP:LISTEN`)).toBeVisible();

    await panel.getByRole("button", { name: "Close" }).click();
    await expect(panel).toHaveCount(0);

    // Reopened: the old rows at once, the listing running (held at the gate).
    await openPorts(page);
    await expect(row).toBeVisible();
    await expect(panel.getByRole("button", { name: "Refresh" })).toBeDisabled();
    await expect(panel.getByText("Listing ports…")).toHaveCount(0);
    await writeFile(gate, "");
    await expect(panel.getByRole("button", { name: "Refresh" })).toBeEnabled();
    await expect(row).toBeVisible();

    await page.keyboard.press("Escape");
    await expect(panel).toHaveCount(0);
  });

  test("Kill asks first: Cancel leaves the process, confirming frees the port", async ({ page, startCorvel }) => {
    const listener = await startListener();
    const corvel = await startCorvel();
    await page.goto(corvel.url);
    const panel = await openPorts(page);
    const row = rowOf(page, listener.port);

    await row.getByRole("button", { name: "Kill", exact: true }).click();
    let question = page.getByRole("alertdialog", { name: "Kill process" });
    await expect(question).toHaveAccessibleDescription(
      `${listener.command} (PID ${listener.pid}) is holding port :${listener.port}. Stop gracefully (SIGTERM)?`,
    );
    // Clicking checks that the question is on top of the panel and takes the pointer.
    await question.getByRole("button", { name: "Cancel" }).click();
    await expect(question).toHaveCount(0);
    await expect(panel).toBeVisible();
    await expect(row).toBeVisible();
    expect(alive(listener.pid)).toBe(true);

    await row.getByRole("button", { name: "Kill", exact: true }).click();
    question = page.getByRole("alertdialog", { name: "Kill process" });
    await question.getByRole("button", { name: "Kill", exact: true }).click();
    await expect(page.getByRole("status").filter({ hasText: `Freed :${listener.port} (${listener.command})` })).toBeVisible();
    expect(await listener.exited).toBe("SIGTERM");
    await expect(row).toHaveCount(0);
    await expect(panel).toBeVisible();
  });

  test("the skull ends a process that shrugs off SIGTERM", async ({ page, startCorvel }) => {
    const listener = await startListener({ ignoreTerm: true });
    const corvel = await startCorvel();
    await page.goto(corvel.url);
    const panel = await openPorts(page);
    const row = rowOf(page, listener.port);

    // The graceful kill is delivered and ignored: the row is still there after the relist.
    await row.getByRole("button", { name: "Kill", exact: true }).click();
    await page.getByRole("alertdialog", { name: "Kill process" }).getByRole("button", { name: "Kill", exact: true }).click();
    const freed = `Freed :${listener.port} (${listener.command})`;
    await page.getByRole("status").filter({ hasText: freed }).getByRole("button", { name: "Dismiss" }).click();
    await expect(panel.getByRole("button", { name: "Refresh" })).toBeEnabled();
    await panel.getByRole("button", { name: "Refresh" }).click();
    await expect(panel.getByRole("button", { name: "Refresh" })).toBeEnabled();
    await expect(row).toBeVisible();
    expect(alive(listener.pid)).toBe(true);

    await row.getByRole("button", { name: "Force-kill (SIGKILL)" }).click();
    const question = page.getByRole("alertdialog", { name: "Force-kill process" });
    await expect(question).toHaveAccessibleDescription(
      `${listener.command} (PID ${listener.pid}) is holding port :${listener.port}. Force-kill (SIGKILL)?`,
    );
    await expect(question.getByRole("button", { name: "Cancel", exact: true })).toBeVisible();
    await question.getByRole("button", { name: "Force-kill", exact: true }).click();
    expect(await listener.exited).toBe("SIGKILL");
    await expect(page.getByRole("status").filter({ hasText: freed })).toBeVisible();
    await expect(row).toHaveCount(0);
  });

  test("killing a process that already ended shows kill's own text and keeps the row", async ({ page, startCorvel }) => {
    const listener = await startListener();
    const corvel = await startCorvel();
    await page.goto(corvel.url);
    await openPorts(page);
    const row = rowOf(page, listener.port);
    await expect(row).toBeVisible();

    listener.child.kill("SIGKILL");
    await listener.exited;
    // What the machine's kill says about a pid that is gone, trimmed, is what the core passes on.
    const said = await new Promise<string>((resolve) =>
      execFile("kill", ["-15", String(listener.pid)], (_, __, stderr) => resolve(stderr.trim())),
    );
    expect(said).not.toBe("");

    await row.getByRole("button", { name: "Kill", exact: true }).click();
    await page.getByRole("alertdialog", { name: "Kill process" }).getByRole("button", { name: "Kill", exact: true }).click();
    await expect(page.getByRole("alert")).toHaveText(said);
    await expect(row).toBeVisible();
    await expect(row.getByRole("button", { name: "Kill", exact: true })).toBeEnabled();
  });

  test("an lsof that finds nothing gives an empty list", async ({ page, startCorvel }) => {
    // As lsof does when no socket matches: no output, a failing status.
    const bin = await binFolder({ lsof: "exit 1" });
    const corvel = await startCorvel(undefined, { env: { PATH: `${bin}:${process.env.PATH}` } });
    await page.goto(corvel.url);
    const panel = await openPorts(page);

    await expect(panel.getByText("No TCP listeners found.")).toBeVisible();
    await expect(panel.getByText("0 listening · uses lsof -iTCP -sTCP:LISTEN")).toBeVisible();
    await expect(panel.getByRole("table")).toHaveCount(0);
    await expect(page.getByRole("alert")).toHaveCount(0);
  });

  test("a failed listing keeps the previous rows and says why", async ({ page, startCorvel }) => {
    const listener = await startListener();
    // The program's PATH holds only this folder; taking lsof out of it makes the next listing fail.
    const bin = await binFolder();
    await symlink("/usr/bin/lsof", join(bin, "lsof"));
    const corvel = await startCorvel(undefined, { env: { PATH: bin } });
    await page.goto(corvel.url);
    const panel = await openPorts(page);
    const row = rowOf(page, listener.port);
    await expect(row).toBeVisible();
    const rows = await panel.getByRole("row").count();

    await unlink(join(bin, "lsof"));
    expect(existsSync(join(bin, "lsof"))).toBe(false);
    await panel.getByRole("button", { name: "Refresh" }).click();
    await expect(page.getByRole("alert")).toHaveText(
      "Failed to list ports: lsof failed: No such file or directory (os error 2)",
    );
    await expect(panel.getByRole("button", { name: "Refresh" })).toBeEnabled();
    await expect(row).toBeVisible();
    await expect(panel.getByRole("row")).toHaveCount(rows);
  });
});
