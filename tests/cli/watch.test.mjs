// Nothing left behind: when `corvel --serve` dies without ending its services (SIGKILL, or a
// second interrupt that ends it at once), its watcher ends them as a stop would, within the stop
// grace and a second.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdir, readFile, readlink, rm } from "node:fs/promises";
import { cli, makeHome, project, serve, service, sleep } from "./corvel.mjs";

const GRACE_MS = 5000;

/** Live processes (zombies left out) by session id. */
async function sessions() {
  const bySession = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (fields[0] === "Z" || fields[0] === "X") continue;
    const session = Number(fields[3]);
    if (!bySession.has(session)) bySession.set(session, []);
    bySession.get(session).push(Number(entry));
  }
  return bySession;
}

function makePlace() {
  return makeHome([
    project("p", "left", [
      service("plain", "plain", "exec sleep 1001"),
      // A process in a group of its own, still in the service's session.
      service("grouped", "grouped", "set -m; sleep 1002 & wait"),
      // Ends only on SIGKILL, after the grace.
      service("stubborn", "stubborn", "trap '' TERM; sleep 1003; :"),
      service("restarting", "restarting", "exit 1", { restart: "on-crash" }),
      service("late", "late", "exec sleep 1004", { enabled: false }),
    ]),
  ]);
}

/** Starts every service, and answers the sessions that run once the crashing one waits to restart. */
async function startEverything(env) {
  assert.equal((await cli(env, ["start", "left"])).code, 0);
  const ls = async () => JSON.parse((await cli(env, ["ls", "--json"])).stdout).projects[0].services;
  let services;
  for (let i = 0; i < 100; i++) {
    services = await ls();
    const restarting = services.find((s) => s.id === "restarting").state;
    const running = services.filter((s) => s.state?.status === "running");
    if (running.length === 3 && restarting?.restartAt) break;
    await sleep(50);
  }
  const ids = services.filter((s) => s.state?.status === "running").map((s) => s.state.pid);
  assert.equal(ids.length, 3, JSON.stringify(services.map((s) => s.state)));
  const live = await sessions();
  // The grouped service's second process, in a group of its own.
  assert.ok(live.get(services.find((s) => s.id === "grouped").state.pid).length >= 2);
  return ids;
}

async function timeUntilGone(sessionIds) {
  const started = Date.now();
  for (;;) {
    const live = await sessions();
    const left = sessionIds.flatMap((id) => live.get(id) ?? []);
    if (left.length === 0) return Date.now() - started;
    if (Date.now() - started > GRACE_MS + 5000) return { left };
    await sleep(20);
  }
}

describe("nothing left behind", () => {
  test("a killed program's services, waiting restarts and a start a moment before are all ended", async (t) => {
    const place = await makePlace();
    const { root, env } = place;
    try {
      const corvel = await serve(place);
      const sessionIds = await startEverything(env);
      const late = await cli(env, ["start", "late"]);
      assert.equal(late.code, 0);
      sessionIds.push(Number(/pid (\d+)/.exec(late.stdout)[1]));
      corvel.child.kill("SIGKILL");
      await corvel.exited;
      const took = await timeUntilGone(sessionIds);
      assert.equal(typeof took, "number", `left running: ${JSON.stringify(took)}`);
      assert.ok(took <= GRACE_MS + 1000, `ended ${took} ms after the program`);
      assert.ok(took >= GRACE_MS - 500, "the one that ignores SIGTERM waited for its grace");
      t.diagnostic(`from SIGKILL to the last service gone: ${took} ms`);
      // The restart that was due never comes.
      await sleep(1500);
      assert.deepEqual([...(await sessions()).keys()].filter((s) => sessionIds.includes(s)), []);
    } finally {
      await rm(root, { recursive: true, force: true });
    }
  });

  test("a second interrupt ends the program at once and the watcher ends what was left", async () => {
    const place = await makePlace();
    const { root, env } = place;
    try {
      const corvel = await serve(place);
      const sessionIds = await startEverything(env);
      corvel.child.kill("SIGINT");
      await sleep(100);
      corvel.child.kill("SIGINT");
      await corvel.exited;
      const took = await timeUntilGone(sessionIds);
      assert.equal(typeof took, "number", `left running: ${JSON.stringify(took)}`);
      assert.ok(took <= GRACE_MS + 1000, `ended ${took} ms after the program`);
    } finally {
      await rm(root, { recursive: true, force: true });
    }
  });

  test("the watcher is small and idle while nothing ends", async (t) => {
    const place = await makePlace();
    const { root, env } = place;
    try {
      const corvel = await serve(place);
      await startEverything(env);
      let watcher;
      for (const entry of await readdir("/proc")) {
        if (!/^\d+$/.test(entry)) continue;
        const exe = await readlink(`/proc/${entry}/exe`).catch(() => "");
        if (exe.endsWith("/corvel-watch")) {
          const environ = await readFile(`/proc/${entry}/environ`, "utf8").catch(() => "");
          if (environ.includes(`HOME=${env.HOME}\0`)) watcher = Number(entry);
        }
      }
      assert.ok(watcher, "a watcher runs beside the program");
      const ticks = async () => {
        const stat = await readFile(`/proc/${watcher}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        return Number(fields[11]) + Number(fields[12]);
      };
      const before = await ticks();
      await sleep(1000);
      assert.equal(await ticks(), before, "no CPU while nothing ends");
      const rss = Number(/VmRSS:\s+(\d+)/.exec(await readFile(`/proc/${watcher}/status`, "utf8"))[1]);
      t.diagnostic(`watcher resident size: ${rss} KiB`);
      assert.ok(rss < 2048, `${rss} KiB resident`);
      corvel.child.kill("SIGTERM");
      await corvel.exited;
    } finally {
      await rm(root, { recursive: true, force: true });
    }
  });
});
