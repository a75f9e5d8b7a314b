// End to end: what closing the window does to services that still run (nothing: the page asks
// the user and stops them first; the program itself neither signals nor awaits them), and what
// a window killed outright leaves behind (nothing: its watcher ends its services).
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/desktop/exit.test.mjs

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import { corvelBinary, openWindow, waitFor, WebDriverError } from "./window.mjs";

/** The process's state letter from /proc (R, S, Z, ...), or null once it is gone. */
async function processState(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3);
  } catch {
    return null;
  }
}

const alive = async (pid) => ![null, "Z", "X"].includes(await processState(pid));

async function isProgram(pid) {
  try {
    return (await readFile(`/proc/${pid}/cmdline`, "utf8")).split("\0")[0] === corvelBinary;
  } catch {
    return false;
  }
}

before(() => {
  assert.ok(process.env.DISPLAY || process.env.WAYLAND_DISPLAY, "no display: run under xvfb-run");
});

describe("closing the window", () => {
  const leftovers = [];
  after(() => {
    for (const pid of leftovers) {
      try {
        process.kill(-pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
  });

  test("leaves running services and their whole groups untouched", async () => {
    const session = await openWindow({
      store: (home) =>
        JSON.stringify([
          {
            id: "p1",
            name: "Long runner",
            services: ["p1-s0", "p1-s1"].map((id) => ({ id, name: id, command: "sleep 300 & sleep 301; :", cwd: home, enabled: true })),
            createdAt: "2024-05-01T10:00:00.000Z",
          },
        ]),
    });
    try {
      const { window, processes } = session;
      const group = [];
      for (const serviceId of ["p1-s0", "p1-s1"]) {
        const started = await window.invoke("start_service", { serviceId });
        assert.equal(started.error, undefined, started.error);
        const shell = started.value;
        leftovers.push(shell);
        // The shell and both of its sleeps.
        group.push(
          ...(await waitFor(async () => {
            const members = [];
            for (const pid of await processes()) {
              const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
              const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
              if (Number(fields[2]) === shell) members.push(pid);
            }
            return members.length === 3 && members;
          }, "the service's three processes")),
        );
      }
      const program = (await Promise.all((await processes()).map(async (pid) => ((await isProgram(pid)) ? pid : 0)))).find(
        (pid) => pid > 0,
      );
      assert.ok(program, "the program's own process");

      await window
        .execute(`window.__CORVEL_HOST__.invoke("host_window_close", {}); return null;`)
        .catch((error) => assert.ok(error instanceof WebDriverError, error));
      await waitFor(async () => !(await alive(program)), "the program to end");
      // A moment for anything a dying program might still send.
      await new Promise((r) => setTimeout(r, 300));
      for (const pid of group) assert.ok(await alive(pid), `process ${pid} of the service was ended`);
    } finally {
      await session.close().catch(() => {});
    }
  });
});

describe("a window killed outright", () => {
  test("leaves none of its services running: the watcher ends them within the grace and a second", async () => {
    const session = await openWindow({
      store: (home) =>
        JSON.stringify([
          {
            id: "p1",
            name: "Killed",
            services: [
              { id: "p1-s0", name: "plain", command: "sleep 300 & sleep 301; :", cwd: home, enabled: true },
              { id: "p1-s1", name: "stubborn", command: "trap '' TERM; sleep 302; :", cwd: home, enabled: true },
            ],
            createdAt: "2024-05-01T10:00:00.000Z",
          },
        ]),
    });
    try {
      const { window, processes } = session;
      const shells = [];
      for (const serviceId of ["p1-s0", "p1-s1"]) shells.push((await window.invoke("start_service", { serviceId })).value);
      const members = async () => {
        const found = [];
        for (const pid of await processes()) {
          const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
          const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
          if (shells.includes(Number(fields[3])) && (await alive(pid))) found.push(pid);
        }
        return found;
      };
      await waitFor(async () => (await members()).length === 5, "the services' five processes");
      const program = (await Promise.all((await processes()).map(async (pid) => ((await isProgram(pid)) ? pid : 0)))).find(
        (pid) => pid > 0,
      );
      assert.ok(program, "the program's own process");
      process.kill(program, "SIGKILL");
      const killed = Date.now();
      await waitFor(async () => (await members()).length === 0, "every process of the services to end", 10000);
      const took = Date.now() - killed;
      console.log(`window: from SIGKILL to the last service gone: ${took} ms`);
      assert.ok(took <= 6000, `${took} ms`);
    } finally {
      await session.close().catch(() => {});
    }
  });
});
