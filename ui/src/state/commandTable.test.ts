// The page and the core name commands and their argument keys independently; a spelling that
// differs on one side only shows up at run time as "not found" or "missing required key". This
// checks what the page really sends against the core's command table, read from its source.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import { backendClient } from "./backendClient";

const tableSource = join(import.meta.dirname, "../../../src/lib/command_table.cpp");

/** Command name -> argument keys, as `core_commands()` registers them: each registration names
 * its arguments struct, whose `keys()` lists the keys. */
function parseCommandTable(source: string): Map<string, string[]> {
  const structs = new Map<string, string[]>([["NoArgs", []]]);
  const struct = /struct (\w+) \{[\s\S]*?static auto keys\(\) \{\s*return std::tuple\{([\s\S]*?)\};\s*\}/g;
  for (const [, name, keys] of source.matchAll(struct)) {
    structs.set(name!, [...keys!.matchAll(/arg\("([^"]*)"/g)].map((m) => m[1]!));
  }
  const table = new Map<string, string[]>();
  for (const [, args, name] of source.matchAll(/(?:blocking|suspending)_command<(\w+)>\(\s*"([^"]+)"/g)) {
    const keys = structs.get(args!);
    if (!keys) throw new Error(`no keys() for ${args} of ${name}`);
    table.set(name!, keys);
  }
  // An entry written in a shape the pattern misses must fail here, not drop out of the check.
  const registrations = source.match(/_command</g)?.length ?? 0;
  if (registrations !== table.size) {
    throw new Error(`read ${table.size} of ${registrations} command registrations`);
  }
  return table;
}

/** Every command the page's client sends, with its argument keys, by calling each operation. */
async function sentCommands(): Promise<Map<string, string[]>> {
  const fake = installFakeHost("desktop");
  const placeholders = ["a", "b", "c", "d"];
  for (const [operation, send] of Object.entries(backendClient)) {
    const before = fake.calls.length;
    const result: unknown = (send as (...args: unknown[]) => unknown)(...placeholders);
    if (typeof result === "function") {
      // An event subscription: it must not send a command.
      (result as () => void)();
      expect(fake.calls.length, operation).toBe(before);
      continue;
    }
    // The fake host answers no command; only what was sent matters here.
    await (result as Promise<unknown>).catch(() => undefined);
    expect(fake.calls.length, `${operation} sends one command`).toBe(before + 1);
  }
  return new Map(fake.calls.map((call) => [call.name, Object.keys(call.args ?? {})]));
}

describe("the page's commands against the core's command table", () => {
  it("reads every registration in the table, arguments in order", () => {
    const table = parseCommandTable(readFileSync(tableSource, "utf8"));
    expect(table.size).toBeGreaterThan(0);
    // A fixture in the table's own shape, including a registration the pattern cannot read.
    const fixture = [
      "struct CArgs {",
      "  std::string x;",
      "  static auto keys() {",
      '    return std::tuple{arg("x", &CArgs::x),',
      '                      arg("yZ", &CArgs::y_z)};',
      "  }",
      "};",
      'blocking_command<NoArgs>("a_b", [](const AppContext&, NoArgs) {',
      'suspending_command<CArgs>(',
      '    "c", call),',
    ].join("\n");
    expect([...parseCommandTable(fixture)]).toEqual([
      ["a_b", []],
      ["c", ["x", "yZ"]],
    ]);
    expect(() => parseCommandTable(`${fixture}\nblocking_command<DArgs>(make_name("d"));`)).toThrow(
      "read 2 of 3 command registrations",
    );
    expect(() => parseCommandTable(`${fixture}\nblocking_command<DArgs>("d", f);`)).toThrow("no keys() for DArgs of d");
  });

  it("sends only commands the core has, each with exactly the core's argument keys", async () => {
    const table = parseCommandTable(readFileSync(tableSource, "utf8"));
    const sent = await sentCommands();
    expect(sent.size).toBeGreaterThan(0);
    for (const [name, keys] of sent) {
      expect(table.has(name), `the core has no command "${name}"`).toBe(true);
      // Every argument is required by the core, so the sets must match, not merely overlap.
      expect([...keys].sort(), `argument keys of "${name}"`).toEqual([...table.get(name)!].sort());
    }
    // A core command the page never sends is either dead or named differently on the page.
    expect([...table.keys()].filter((name) => !sent.has(name))).toEqual([]);
  });
});
