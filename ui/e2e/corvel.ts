// Starts `corvel --serve` for a test, with a home folder of its own.

import { test as base } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createServer as createNetServer } from "node:net";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

/** The program under test: $CORVEL_BIN, else build/corvel of this checkout. */
export const corvelBinary = resolve(
  process.env.CORVEL_BIN ?? fileURLToPath(new URL("../../build/corvel", import.meta.url)),
);

export interface CorvelServer {
  /** The address the program printed, with its session token. */
  url: string;
  origin: string;
  home: string;
  storeFile: string;
  /** Ends the program as a user closing it would (SIGTERM), and waits until it is gone. */
  stop: () => Promise<void>;
}

/** How the program announces itself: its single line on standard output. */
const SERVING = /^Corvel is serving at (http:\/\/127\.0\.0\.1:(\d+)\/#token=(\S+))$/;

function firstLine(child: ChildProcess, stderr: () => string): Promise<string> {
  return new Promise((resolveLine, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", (line) => {
      lines.close();
      resolveLine(line);
    });
    child.once("error", reject);
    child.once("exit", (code, signal) =>
      reject(new Error(`corvel --serve ended before it printed its address (exit ${code ?? signal}): ${stderr()}`)),
    );
  });
}

async function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await ended;
}

export interface StartOptions {
  /** Environment entries set for the program over the test's own (PATH, say). */
  env?: NodeJS.ProcessEnv;
  /** The home folder of a program started before in the test: the program started again. */
  home?: string;
  /** The port to serve on, for a program started again where an open page expects it. */
  port?: number;
  /** More options for `corvel --serve`. */
  args?: string[];
}

type Fixtures = {
  /** Starts the program; `store` is written as the home folder's db.json when given. */
  startCorvel: (store?: string, options?: StartOptions) => Promise<CorvelServer>;
};

export const test = base.extend<Fixtures>({
  startCorvel: async ({ context }, use) => {
    // No network here: the web font must fail at once, as it would offline, not hang.
    await context.route(/^https:\/\/(api|cdn)\.fontshare\.com\//, (route) => route.abort());

    const children: ChildProcess[] = [];
    const homes: string[] = [];
    await use(async (store, options) => {
      const home = options?.home ?? (await mkdtemp(join(tmpdir(), "corvel-e2e-")));
      if (!options?.home) homes.push(home);
      const storeDir = join(home, ".config", "Corvel");
      const storeFile = join(storeDir, "db.json");
      if (store !== undefined) {
        await mkdir(storeDir, { recursive: true });
        await writeFile(storeFile, store);
      }

      const env: NodeJS.ProcessEnv = { ...process.env, HOME: home, ...options?.env };
      delete env.XDG_CONFIG_HOME;
      // The log files go under the home too, where a test can look at them.
      delete env.XDG_STATE_HOME;
      const child = spawn(corvelBinary, ["--serve", "--port", String(options?.port ?? 0), ...(options?.args ?? [])], { env, stdio: ["ignore", "pipe", "pipe"] });
      children.push(child);
      let stderr = "";
      child.stderr!.on("data", (chunk: Buffer) => (stderr += chunk.toString()));

      const line = await firstLine(child, () => stderr);
      const match = SERVING.exec(line);
      if (!match) throw new Error(`unexpected first line from corvel --serve: ${JSON.stringify(line)}`);
      return { url: match[1]!, origin: `http://127.0.0.1:${match[2]}`, home, storeFile, stop: () => stop(child) };
    });

    await Promise.all(children.map(stop));
    await Promise.all(homes.map((home) => rm(home, { recursive: true, force: true })));
  },
});

/**
 * A store file with one project of the given services, all in /tmp under one folder "shop".
 * `idBase` is a UUID without its last two digits; projects and services count on from it.
 */
export function oneProjectStore(name: string, services: { name: string; command: string }[], idBase: string): string {
  return JSON.stringify([
    {
      id: `${idBase}01`,
      name,
      services: services.map((s, i) => ({
        id: `${idBase}${String(10 + i).padStart(2, "0")}`,
        name: s.name,
        command: s.command,
        cwd: "/tmp",
        folderLabel: "shop",
        enabled: true,
      })),
      createdAt: "2026-01-01T00:00:00+00:00",
    },
  ]);
}

/** A loopback port nobody listens on now. */
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createNetServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

export { expect } from "@playwright/test";
