// The command line against the real program: `corvel --serve` on a temporary store, and the real
// binary as the client, as a user's terminal or script runs it.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { chmod, readdir, readFile, rm, stat } from "node:fs/promises";
import { connect, createServer } from "node:net";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { cli, corvelBinary, freePort, makeHome, project, serve, service, sleep } from "./corvel.mjs";

const completionScript = fileURLToPath(new URL("../../data/corvel.bash-completion", import.meta.url));
const NOT_RUNNING = "Corvel is not running. Start it with `corvel` or `corvel --serve`.\n";
const rows = (text) => text.trimEnd().split("\n").map((line) => line.trim().split(/\s{2,}/));

describe("no Corvel running", () => {
  let place;
  before(async () => (place = await makeHome([project("p", "shop", [service("s", "api", "sleep 1")])])));
  after(() => rm(place.root, { recursive: true, force: true }));

  test("every verb says so and exits with 3", async () => {
    for (const args of [["ls"], ["ports"], ["start", "api"], ["stop", "api"], ["restart", "api"], ["logs", "api"],
      ["logs", "-f", "api"], ["wait", "api"], ["ls", "--json"]]) {
      const result = await cli(place.env, args);
      assert.deepEqual(result, { code: 3, signal: null, stdout: "", stderr: NOT_RUNNING }, args.join(" "));
    }
  });
});

describe("the verbs against --serve", () => {
  let place;
  let corvel;
  let dbPort;
  let takenPort;
  let holder;
  const ids = {};

  before(async () => {
    dbPort = await freePort();
    takenPort = await freePort();
    // Some other program on a service's port.
    holder = createServer().listen(takenPort, "127.0.0.1");
    const shop = [
      service("s-db", "db", `exec python3 -m http.server ${dbPort} --bind 127.0.0.1`, { port: dbPort }),
      service("s-api", "api", "echo booting; sleep 0.3; echo 'api up'; exec sleep 1000", {
        dependsOn: ["s-db"], readyWhen: { kind: "log-line", pattern: "api up" },
      }),
      // Ends slowly on SIGTERM: a stop answers only once it is over.
      service("s-web", "web", "trap 'sleep 0.5; exit 0' TERM; while true; do sleep 0.1; done"),
      service("s-worker", "worker", "echo one; sleep 1; echo two >&2; exit 3", { enabled: false }),
      service("s-dies", "dies", "sleep 0.3; exit 1", { enabled: false, readyWhen: { kind: "log-line", pattern: "never" } }),
      service("s-slow", "slow", "exec sleep 1000", { enabled: false, readyWhen: { kind: "log-line", pattern: "never" } }),
      service("s-taken", "taken", "exec sleep 1000", { enabled: false, port: takenPort }),
    ];
    for (const s of shop) ids[s.name] = s.id;
    place = await makeHome([project("p-shop", "shop", shop), project("p-blog", "blog", [service("b-web", "web", "exec sleep 1000")])]);
    corvel = await serve(place);
  });
  after(async () => {
    await corvel?.stop();
    holder?.close();
    await rm(place.root, { recursive: true, force: true });
  });

  test("ls lists every service of every project before anything runs", async () => {
    const result = await cli(place.env, ["ls"]);
    assert.equal(result.code, 0, result.stderr);
    assert.doesNotMatch(result.stdout, /\x1b/, "no colour where no terminal reads it");
    assert.deepEqual(rows(result.stdout), [
      ["PROJECT", "SERVICE", "STATUS", "PID", "PORTS", "CPU", "MEM", "UPTIME"],
      ...["db", "api", "web", "worker", "dies", "slow", "taken"].map((name) => ["shop", name, "idle", "-", "-", "-", "-", "-"]),
      ["blog", "web", "idle", "-", "-", "-", "-", "-"],
    ]);
  });

  test("names: what matches, what does not, and what matches several", async () => {
    const cases = [
      { args: ["logs", "nope"], code: 2, stderr: "No service or project named nope\n" },
      { args: ["logs", "web"], code: 2, stderr: "web matches several services: shop/web, blog/web\n" },
      { args: ["start", "shop/nope"], code: 2, stderr: "No service or project named shop/nope\n" },
      { args: ["logs", "blog"], code: 2, stderr: "blog is a project: name one of its services (blog/web)\n" },
      { args: ["logs", "SHOP/Worker"], code: 0, stderr: "" },
      { args: ["logs", "WORKER"], code: 0, stderr: "" },
      { args: ["logs", "s-worker"], code: 0, stderr: "" },
    ];
    for (const c of cases) {
      const result = await cli(place.env, c.args);
      assert.deepEqual({ code: result.code, stderr: result.stderr }, { code: c.code, stderr: c.stderr }, c.args.join(" "));
    }
  });

  test("bad usage exits with 2", async () => {
    for (const args of [["wait"], ["ls", "api"], ["logs", "a", "b"], ["logs", "-n", "many", "db"], ["wait", "--timeout", "-1", "db"], ["ls", "--bogus"]]) {
      const result = await cli(place.env, args);
      assert.equal(result.code, 2, args.join(" "));
      assert.match(result.stderr, /^corvel: /, args.join(" "));
    }
  });

  test("start of a project starts its enabled services, dependencies first, and says their states", async () => {
    const result = await cli(place.env, ["start", "shop"]);
    assert.equal(result.code, 0, result.stderr);
    const lines = result.stdout.trimEnd().split("\n");
    assert.equal(lines.length, 3, result.stdout);
    assert.match(lines[0], /^shop\/db running \(pid \d+\)$/);
    assert.match(lines[1], /^shop\/api (waiting for db|running \(pid \d+\))$/);
    assert.match(lines[2], /^shop\/web running \(pid \d+\)$/);
    const again = await cli(place.env, ["start", "shop/web"]);
    assert.deepEqual([again.code, again.stdout], [0, "shop/web is already running\n"]);
  });

  test("wait returns once a listening service and one with a log-line rule are ready", async () => {
    const result = await cli(place.env, ["wait", "--timeout", "20", "db", "api"]);
    assert.deepEqual(result, { code: 0, signal: null, stdout: "shop/db ready\nshop/api ready\n", stderr: "" });
    const listed = await cli(place.env, ["ls"]);
    const db = rows(listed.stdout).find((r) => r[1] === "db");
    assert.equal(db[2], "running");
    assert.match(db[3], /^\d+$/);
    assert.equal(db[4], String(dbPort));
    const ports = await cli(place.env, ["ports"]);
    assert.ok(rows(ports.stdout).some((r) => r[0] === String(dbPort) && r.at(-1) === "shop/db"), ports.stdout);
  });

  test("wait fails when a service ends first, and times out with 124", async () => {
    assert.equal((await cli(place.env, ["start", "dies"])).code, 0);
    const died = await cli(place.env, ["wait", "--timeout", "20", "dies"]);
    assert.deepEqual([died.code, died.stderr], [1, "shop/dies exited with code 1\n"]);
    assert.equal((await cli(place.env, ["start", "slow"])).code, 0);
    const started = Date.now();
    const slow = await cli(place.env, ["wait", "--timeout", "0.5", "slow"]);
    assert.deepEqual([slow.code, slow.stderr], [124, "Timed out after 0.5 s waiting for shop/slow\n"]);
    assert.ok(Date.now() - started >= 500);
    const idle = await cli(place.env, ["wait", "taken"]);
    assert.deepEqual([idle.code, idle.stderr], [1, "shop/taken is not running\n"]);
  });

  test("a refused start prints the core's text and exits with 1", async () => {
    const result = await cli(place.env, ["start", "taken"]);
    assert.equal(result.code, 1);
    assert.match(result.stderr, new RegExp(`^Port ${takenPort} is already in use by \\S+ \\(pid ${process.pid}\\)\\n$`));
  });

  test("stop answers once the service has ended; restart stops and starts", async () => {
    const started = Date.now();
    const stopped = await cli(place.env, ["stop", "shop/web"]);
    assert.deepEqual([stopped.code, stopped.stdout, stopped.stderr], [0, "shop/web stopped\n", ""]);
    assert.ok(Date.now() - started >= 450, "the service takes half a second to end");
    const listed = rows((await cli(place.env, ["ls"])).stdout).find((r) => r[0] === "shop" && r[1] === "web");
    assert.equal(listed[2], "stopped");
    const restarted = await cli(place.env, ["restart", "shop/db"]);
    assert.equal(restarted.code, 0, restarted.stderr);
    assert.match(restarted.stdout, /^shop\/db stopped\nshop\/db running \(pid \d+\)\n$/);
  });

  test("logs prints the last lines; -f follows a run across its crash and says how it ended", async () => {
    assert.equal((await cli(place.env, ["start", "worker"])).code, 0);
    // Asked while the run is on: what the file holds, then what comes live, each line once.
    const followed = await cli(place.env, ["logs", "-f", "worker"]);
    assert.deepEqual(followed, {
      code: 0, signal: null, stderr: "",
      stdout: "— run started —\none\ntwo\n— exited with code 3 —\n",
    });
    const last = await cli(place.env, ["logs", "-n", "2", "worker"]);
    assert.deepEqual([last.code, last.stdout], [0, "two\n— exited with code 3 —\n"]);
  });

  test("--json gives one document per verb, and one object per line for logs -f", async () => {
    const ls = JSON.parse((await cli(place.env, ["ls", "--json"])).stdout);
    const db = ls.projects.find((p) => p.name === "shop").services.find((s) => s.name === "db");
    assert.equal(db.port, dbPort);
    assert.equal(db.state.status, "running");
    assert.equal(typeof db.state.pid, "number");
    assert.equal(ls.projects.find((p) => p.name === "blog").services[0].state, null);

    const logs = JSON.parse((await cli(place.env, ["logs", "--json", "-n", "1", "worker"])).stdout);
    assert.deepEqual(logs.map(({ line, stream, serviceId }) => ({ line, stream, serviceId })),
      [{ line: "run ended: exited with code 3", stream: "run", serviceId: "s-worker" }]);

    assert.equal((await cli(place.env, ["start", "worker"])).code, 0);
    const followed = (await cli(place.env, ["logs", "-f", "-n", "0", "--json", "worker"])).stdout.trimEnd().split("\n").map((l) => JSON.parse(l));
    assert.deepEqual(followed.at(-1).ended, "exited with code 3");
    assert.equal(followed.at(-1).state.exitCode, 3);

    const wait = JSON.parse((await cli(place.env, ["wait", "--json", "db"])).stdout);
    assert.equal(wait.ready, true);
    assert.equal(wait.states[0].serviceId, "s-db");

    const ports = JSON.parse((await cli(place.env, ["ports", "--json"])).stdout);
    assert.ok(ports.some((p) => p.port === dbPort && p.serviceId === "s-db"));

    const stop = JSON.parse((await cli(place.env, ["stop", "--json", "api"])).stdout);
    assert.deepEqual(stop.map((s) => [s.service, s.state.status]), [["shop/api", "stopped"]]);
    const start = JSON.parse((await cli(place.env, ["start", "--json", "api"])).stdout);
    assert.deepEqual(start.map((s) => [s.service, s.state.status]), [["shop/api", "running"]]);
  });

  test("stop of a whole project ends every active service", async () => {
    const result = await cli(place.env, ["stop", "SHOP"]);
    assert.equal(result.code, 0, result.stderr);
    const listed = rows((await cli(place.env, ["ls"])).stdout).filter((r) => r[0] === "shop");
    assert.deepEqual(listed.filter((r) => ["running", "waiting", "stopping"].includes(r[2])), []);
  });

  test("the bash completion completes a service's name from the running program", async () => {
    const script = `source ${JSON.stringify(completionScript)}
COMP_WORDS=(corvel start shop/d); COMP_CWORD=2; COMP_LINE="corvel start shop/d"; COMP_POINT=\${#COMP_LINE}
_corvel corvel shop/d start
printf '%s\\n' "\${COMPREPLY[@]}"`;
    const env = { ...place.env, PATH: `${resolve(corvelBinary, "..")}:${process.env.PATH}` };
    const result = await new Promise((done) =>
      execFile("bash", ["--norc", "--noprofile", "-c", script], { env }, (error, stdout, stderr) => done({ error, stdout, stderr })));
    assert.equal(result.error, null, result.stderr);
    assert.deepEqual(result.stdout.trim().split("\n").sort(), ["shop/db", "shop/dies"]);
  });
});

describe("the socket", () => {
  test("lives in a private folder, only for its user, and keeps the page's token across restarts", async () => {
    const place = await makeHome([]);
    try {
      let corvel = await serve(place);
      const firstToken = corvel.token;
      const folder = await stat(place.folder);
      assert.equal(folder.mode & 0o777, 0o700);
      const files = await readdir(place.folder);
      const socketName = files.find((f) => f.endsWith(".sock"));
      const tokenName = files.find((f) => f.endsWith(".token"));
      assert.ok(socketName && tokenName, files.join(", "));
      assert.ok((await stat(join(place.folder, socketName))).isSocket());
      assert.equal((await stat(join(place.folder, socketName))).mode & 0o777, 0o600);
      assert.equal((await stat(join(place.folder, tokenName))).mode & 0o777, 0o600);
      assert.equal((await readFile(join(place.folder, tokenName), "utf8")).trim(), firstToken);
      await corvel.stop();

      corvel = await serve(place);
      assert.equal(corvel.token, firstToken, "an open page gets back in after a restart");
      await corvel.stop();
      corvel = await serve(place, ["--new-token"]);
      assert.notEqual(corvel.token, firstToken);
      assert.match(corvel.token, /^[0-9a-f]{32}$/);
      await corvel.stop();
      corvel = await serve(place);
      assert.notEqual(corvel.token, firstToken, "the new token is the one kept");
      await corvel.stop();
    } finally {
      await rm(place.root, { recursive: true, force: true });
    }
  });

  test("garbage, another user and a client that stops reading cost nothing but that connection", async (t) => {
    const lines = 300000;
    const place = await makeHome([project("p", "load", [
      service("s-flood", "flood", `seq 1 ${lines}; sleep 1`),
      service("s-idle", "idle", "exec sleep 1000"),
    ])]);
    const corvel = await serve(place);
    try {
      const socketPath = join(place.folder, (await readdir(place.folder)).find((f) => f.endsWith(".sock")));
      const answerOf = (socket) => new Promise((done) => {
        let data = "";
        socket.on("data", (d) => (data += d));
        socket.on("close", () => done(data));
        socket.on("error", () => {});
      });

      // Not a message of this protocol: the connection is closed, nothing answered.
      const garbage = connect(socketPath);
      const garbageAnswer = answerOf(garbage);
      garbage.write("this is not json\n");
      assert.equal(await garbageAnswer, "");

      if (process.getuid() === 0) {
        // Let a stranger reach the socket, as a careless folder would: the peer check still holds.
        for (const folder of [place.root, place.runtime, place.folder]) await chmod(folder, 0o711);
        await chmod(socketPath, 0o666);
        const stranger = spawn(process.execPath, ["-e", `
          const s = require("net").connect(${JSON.stringify(socketPath)});
          let data = "";
          s.on("data", (d) => (data += d));
          s.on("connect", () => s.write('{"id":1,"cmd":"list_projects","args":{}}\\n'));
          s.on("error", (e) => { if (e.code !== "EPIPE" && e.code !== "ECONNRESET") process.stdout.write(e.code + " "); });
          s.on("close", () => { process.stdout.write(JSON.stringify(data)); });`], { uid: 65534, gid: 65534 });
        let said = "";
        stranger.stdout.on("data", (d) => (said += d));
        await new Promise((r) => stranger.once("exit", r));
        assert.equal(said, '""', "another user's connection is closed unanswered");
        for (const folder of [place.root, place.runtime, place.folder]) await chmod(folder, 0o700);
        await chmod(socketPath, 0o600);
      } else {
        t.diagnostic("not root: the other-user check needs a second user and is left out");
      }

      // A client that listens to the flood and never reads.
      const stalled = connect(socketPath);
      await new Promise((r) => stalled.once("connect", r));
      stalled.write('{"id":1,"cmd":"host_listen","args":{"events":["service-log","service-status"]}}\n');
      stalled.pause();

      const follower = cli(place.env, ["logs", "-f", "-n", "0", "--json", "flood"], { timeout: 120000 });
      await sleep(300);
      assert.equal((await cli(place.env, ["start", "flood"])).code, 0);
      for (let i = 0; i < 3; i++) {
        const started = Date.now();
        const listed = await cli(place.env, ["ls"]);
        assert.equal(listed.code, 0, listed.stderr);
        assert.ok(Date.now() - started < 5000, "ls answers while a client stalls");
      }
      const followed = await follower;
      assert.equal(followed.code, 0, followed.stderr);
      let printed = 0;
      let skipped = 0;
      let expected = 1;
      for (const text of followed.stdout.trimEnd().split("\n")) {
        const item = JSON.parse(text);
        if (item.skipped) {
          skipped += item.skipped;
          expected += item.skipped;
        } else if (item.stream === "stdout") {
          assert.equal(item.line, String(expected), "lines come in order, gaps only where counted");
          expected += 1;
          printed += 1;
        }
      }
      assert.equal(printed + skipped, lines, `${printed} printed and ${skipped} counted as skipped`);
      stalled.destroy();
      assert.equal(corvel.child.exitCode, null, "the program runs on");
      assert.equal((await cli(place.env, ["ls"])).code, 0);
    } finally {
      await corvel.stop();
      await rm(place.root, { recursive: true, force: true });
    }
  });
});
