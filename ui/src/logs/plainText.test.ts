import { describe, expect, it } from "vitest";
import { withoutEscapes } from "./plainText";

describe("a line without escape sequences", () => {
  it.each([
    ["colour set and reset", "\x1b[32mready\x1b[39m in 300 ms", "ready in 300 ms"],
    ["bold with a 256-colour", "\x1b[1;38;5;208mwarn\x1b[0m: slow", "warn: slow"],
    ["true colour, bare reset", "\x1b[38;2;255;0;0mred\x1b[m", "red"],
    ["private modes", "\x1b[?25lno cursor\x1b[?25h", "no cursor"],
    ["erase and move", "\x1b[2K\x1b[1Gbuilding 42%", "building 42%"],
    ["a link ended by BEL", "see \x1b]8;;http://localhost:3000\x07localhost:3000\x1b]8;;\x07 now", "see localhost:3000 now"],
    ["a title ended by ESC \\", "\x1b]0;vite dev\x1b\\started", "started"],
    ["a device control string", "\x1bPq#0;2;0;0;0\x1b\\after", "after"],
    ["character sets", "\x1b(Bplain\x1b)0 text", "plain text"],
    ["a three-byte one", "\x1b#8aligned", "aligned"],
    ["two-byte ones", "\x1b7saved\x1b8 \x1b=keypad\x1b>", "saved keypad"],
    ["a control sequence cut off by the line's end", "done\x1b[3", "done"],
    ["a title cut off by the line's end", "title\x1b]0;never ended", "title"],
    ["a stray ESC before a sequence", "a\x1b\x1b[31mb", "ab"],
    ["text that only looks like a code", "[32m] not a code", "[32m] not a code"],
    ["text with no escapes", "café ✓ 100% [ok] (dev)", "café ✓ 100% [ok] (dev)"],
  ])("%s", (_name, line, expected) => {
    expect(withoutEscapes(line)).toBe(expected);
  });
});
