// The pieces of a project's "All logs" view that are plain text: which service a line came from
// (its name in its stack's colour, padded so the lines start in one column), how each kind of
// line reads, the services' histories put into one order, and the lines as Copy and Save give
// them.

import type { LogPayload } from "../state/types";
import { runBoundaryText } from "./formatLogLine";
import { withoutEscapes } from "./plainText";

/** A service as the view shows it: its lines are led by its name in its colour ("#rrggbb"). */
export interface LogSource {
  id: string;
  name: string;
  color: string;
}

const RESET = "\x1b[0m";
const DIM = "\x1b[2m";
const SEPARATOR = " | ";

/** The escape that sets a "#rrggbb" colour as the text's; "" for anything else. */
export function foreground(color: string): string {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (!hex) return "";
  const [r, g, b] = hex.slice(1).map((pair) => parseInt(pair, 16));
  return `\x1b[38;2;${r};${g};${b}m`;
}

/**
 * What leads each source's lines: the name in its colour, padded to the longest name, then a dim
 * separator. It starts with a reset: a service that left a colour or bold on at the end of its
 * last line would otherwise lend it to the next name.
 */
export function linePrefixes(sources: readonly LogSource[]): Map<string, string> {
  const width = Math.max(0, ...sources.map((source) => source.name.length));
  return new Map(
    sources.map((source) => [
      source.id,
      `${RESET}${foreground(source.color)}${source.name.padEnd(width)}${RESET}${DIM}${SEPARATOR}${RESET}`,
    ]),
  );
}

/** A line as Copy and Save give it: "{name} | {text}", the text without escape sequences. */
export function plainLogLine(name: string, log: LogPayload): string {
  const text = log.stream === "run" ? runBoundaryText(log.line) : log.line;
  return `${name}${SEPARATOR}${withoutEscapes(text)}`;
}

/**
 * The pages, each oldest first, as one list in time order. Time stamps are ISO strings of one
 * form and compare as text. A page keeps its own order even where its stamps do not rise, and on
 * equal stamps the earlier page goes first.
 */
export function mergeByTime<T extends { timestamp: string }>(pages: readonly (readonly T[])[]): T[] {
  const next = pages.map(() => 0);
  const merged: T[] = [];
  for (;;) {
    let from = -1;
    for (let page = 0; page < pages.length; page++) {
      const candidate = pages[page]![next[page]!];
      if (candidate === undefined) continue;
      if (from < 0 || candidate.timestamp < pages[from]![next[from]!]!.timestamp) from = page;
    }
    if (from < 0) return merged;
    merged.push(pages[from]![next[from]!]!);
    next[from]!++;
  }
}

/** One line the view has written: whose it is, and its whole terminal text. */
export interface ViewEntry {
  serviceId: string;
  text: string;
}
