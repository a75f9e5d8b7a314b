// One program per store: a second window start hands over to the running window (which comes
// forward) and ends with 0; a second server on the same store is refused.

import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { corvelBinary } from "./window.mjs";

const homes = [];
after(() => Promise.all(homes.map((home) => rm(home, { recursive: true, force: true }))));

async function newHome() {
  const home = await mkdtemp(join(tmpdir(), "corvel-one-"));
  homes.push(home);
  return home;
}

function run(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...options, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    child.once("error", reject);
    child.once("exit", (code, signal) => resolve({ code, signal, stdout, stderr }));
  });
}

// Runs in a session bus of its own: two windows on two stores, the focus put on the second
// store's window, then a second start on the first store. Prints what the test checks.
const windowScript = `
set -u
start() { HOME="$1" NO_AT_BRIDGE=1 CORVEL_STARTUP_MARK=1 "$CORVEL" >/dev/null 2>"$2" & echo $!; }
shown() { for _ in $(seq 300); do grep -q "mark window-shown" "$1" && return 0; sleep 0.1; done; return 1; }
window_of() {
  for _ in $(seq 100); do
    w=$(xdotool search --onlyvisible --pid "$1" --class dev.corvel.corvel 2>/dev/null | head -n 1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
first=$(start "$HOME_A" "$WORK/first.err"); shown "$WORK/first.err" || { echo "first window never shown"; exit 3; }
other=$(start "$HOME_B" "$WORK/other.err"); shown "$WORK/other.err" || { echo "other window never shown"; exit 3; }
first_window=$(window_of "$first") || { echo "no first window"; exit 3; }
other_window=$(window_of "$other") || { echo "no other window"; exit 3; }
xdotool windowfocus "$other_window"; sleep 0.3
echo "focus before: $( [ "$(xdotool getwindowfocus)" = "$other_window" ] && echo other || echo elsewhere)"
started=$(date +%s%N)
HOME="$HOME_A" NO_AT_BRIDGE=1 timeout 20 "$CORVEL" 2>"$WORK/second.err"; echo "second exit: $?"
echo "second took ms: $(( ($(date +%s%N) - started) / 1000000 ))"
echo "second said: $(cat "$WORK/second.err")"
for _ in $(seq 50); do [ "$(xdotool getwindowfocus)" = "$first_window" ] && break; sleep 0.1; done
echo "focus after: $( [ "$(xdotool getwindowfocus)" = "$first_window" ] && echo first || echo elsewhere)"
kill -0 "$first" && echo "first still runs"
kill -0 "$other" && echo "other still runs"
kill "$first" "$other"; wait
`;

test("a second window start on the same store brings the running window forward and ends with 0", async () => {
  const work = await newHome();
  const result = await run("dbus-run-session", ["--", "bash", "-c", windowScript], {
    env: { ...process.env, CORVEL: corvelBinary, HOME_A: await newHome(), HOME_B: await newHome(), WORK: work },
  });
  const out = result.stdout;
  assert.match(out, /focus before: other/, out + result.stderr);
  assert.match(out, /second exit: 0\n/, out);
  assert.match(out, /second said: \n/, out);
  assert.ok(Number(/second took ms: (\d+)/.exec(out)[1]) < 5000, out);
  assert.match(out, /focus after: first/, out);
  assert.match(out, /first still runs/, out);
  assert.match(out, /other still runs/, out);
});

test("a second server on the same store is refused; another store serves", async () => {
  const home = await newHome();
  const env = { ...process.env, HOME: home, NO_AT_BRIDGE: "1" };
  delete env.XDG_CONFIG_HOME;
  const first = spawn(corvelBinary, ["--serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  try {
    await new Promise((resolve, reject) => {
      first.stdout.on("data", (d) => String(d).includes("Corvel is serving at") && resolve());
      first.once("exit", (code) => reject(new Error(`first server ended with ${code}`)));
    });
    const second = await run(corvelBinary, ["--serve", "--port", "0"], { env });
    assert.equal(second.code, 1);
    assert.equal(second.stderr, "Corvel is already running\n");
    assert.equal(second.stdout, "");

    // --version and --help never take the store.
    const version = await run(corvelBinary, ["--version"], { env });
    assert.deepEqual([version.code, version.stdout], [0, "corvel 0.1.0\n"]);

    const elsewhere = await run("timeout", ["-s", "TERM", "2", corvelBinary, "--serve", "--port", "0"], {
      env: { ...env, HOME: await newHome() },
    });
    assert.match(elsewhere.stdout, /Corvel is serving at/);
  } finally {
    first.kill("SIGTERM");
  }
  // Ended (even killed), the first leaves nothing that keeps the next one off.
  await new Promise((resolve) => (first.exitCode !== null ? resolve() : first.once("exit", resolve)));
  const next = await run("timeout", ["-s", "TERM", "2", corvelBinary, "--serve", "--port", "0"], { env });
  assert.match(next.stdout, /Corvel is serving at/, next.stderr);
});
