import { describe, expect, it } from "vitest";
import { createLineWriter, skippedLine, type TerminalSink } from "./lineWriter";

/** A terminal that parses only when the test says so. */
function slowTerminal() {
  const waiting: { data: string; done?: () => void }[] = [];
  const parsed: string[] = [];
  const sink: TerminalSink = { write: (data, done) => void waiting.push({ data, done }) };
  return {
    sink,
    /** Lines handed over so far and not parsed. */
    waitingLines: () => waiting.reduce((n, w) => n + w.data.split("\r\n").length - 1, 0),
    /** Parses everything handed over, including what the writer hands over meanwhile. */
    parseAll: async () => {
      await Promise.resolve();
      while (waiting.length) {
        const w = waiting.shift()!;
        parsed.push(...w.data.split("\r\n").slice(0, -1));
        w.done?.();
        await Promise.resolve();
      }
    },
    parsed,
  };
}

const lines = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);

describe("the line writer", () => {
  it("hands lines that arrive together to the terminal as one write, each ending in CR LF", async () => {
    const writes: string[] = [];
    const writer = createLineWriter({ write: (d, done) => (writes.push(d), done?.()) }, { capacity: 10, inFlight: 5 });
    writer.push("a");
    writer.push("\x1b[31mb\x1b[0m");
    expect(writes).toEqual([]);
    await Promise.resolve();
    expect(writes).toEqual(["a\r\n\x1b[31mb\x1b[0m\r\n"]);
  });

  it("keeps at most `inFlight` lines in the terminal and loses nothing within capacity", async () => {
    const term = slowTerminal();
    const writer = createLineWriter(term.sink, { capacity: 10, inFlight: 4 });
    for (const l of lines(1, 10)) writer.push(l);
    await Promise.resolve();
    expect(term.waitingLines()).toBe(4);
    await term.parseAll();
    expect(term.parsed).toEqual(lines(1, 10));
  });

  it.each([
    // capacity 10 with 4 in the terminal: 6 more can wait; the rest push the oldest out.
    { pushed: 11, expected: [...lines(1, 4), skippedLine(1), ...lines(6, 11)] },
    { pushed: 1000, expected: [...lines(1, 4), skippedLine(990), ...lines(995, 1000)] },
  ])("a flood of $pushed lines keeps the newest and says how many it skipped", async ({ pushed, expected }) => {
    const term = slowTerminal();
    const drawn: { drawn: number; skipped: number }[] = [];
    let added = 0;
    const writer = createLineWriter(term.sink, {
      capacity: 10,
      inFlight: 4,
      onDrawn: (t, lines) => {
        drawn.push({ ...t });
        added += lines;
      },
    });
    for (const l of lines(1, 4)) writer.push(l);
    await Promise.resolve(); // the first four are in the terminal
    for (const l of lines(5, pushed)) writer.push(l);
    await term.parseAll();
    expect(term.parsed).toEqual(expected);
    expect(drawn.at(-1)).toEqual({ drawn: 10, skipped: pushed - 10 });
    // Each batch tells the lines it added, the skip line among them.
    expect(added).toBe(expected.length);
  });

  it("starts a new count after a skip line has been written", async () => {
    const term = slowTerminal();
    const writer = createLineWriter(term.sink, { capacity: 4, inFlight: 2 });
    for (const l of lines(1, 6)) writer.push(l); // all arrive before anything is handed over
    await term.parseAll();
    for (const l of lines(7, 9)) writer.push(l);
    await Promise.resolve();
    for (const l of lines(10, 13)) writer.push(l);
    await term.parseAll();
    expect(term.parsed).toEqual([
      skippedLine(2), ...lines(3, 6),
      ...lines(7, 8), skippedLine(3), ...lines(12, 13),
    ]);
  });

  it("puts lines the host skipped where they were missing, with what waited before them", async () => {
    const term = slowTerminal();
    const writer = createLineWriter(term.sink, { capacity: 10, inFlight: 2 });
    for (const l of lines(1, 5)) writer.push(l);
    await Promise.resolve(); // lines 1 and 2 are in the terminal, 3 to 5 wait
    writer.skip(100);
    for (const l of lines(106, 107)) writer.push(l);
    await term.parseAll();
    expect(term.parsed).toEqual([...lines(1, 2), skippedLine(103), ...lines(106, 107)]);
    writer.skip(0);
    writer.push("after");
    await term.parseAll();
    expect(term.parsed.at(-1)).toBe("after");
  });

  it("hands over at most one batch per scheduled turn", async () => {
    const term = slowTerminal();
    const turns: (() => void)[] = [];
    const writer = createLineWriter(term.sink, { capacity: 10, inFlight: 3, schedule: (hand) => turns.push(hand) });
    for (const l of lines(1, 7)) writer.push(l);
    expect(turns).toHaveLength(1);
    turns.shift()!();
    expect(term.waitingLines()).toBe(3);
    await term.parseAll(); // parsed, but the next batch waits for its turn
    expect(term.parsed).toEqual(lines(1, 3));
    expect(turns).toHaveLength(1);
    turns.shift()!();
    await term.parseAll();
    turns.shift()!();
    await term.parseAll();
    expect(term.parsed).toEqual(lines(1, 7));
    expect(turns).toHaveLength(0);
  });

  it("writes the skip count in the dim colour with thousands separated", () => {
    expect(skippedLine(183402)).toBe("\x1b[2m… 183,402 lines skipped …\x1b[0m");
    expect(skippedLine(1)).toBe("\x1b[2m… 1 line skipped …\x1b[0m");
  });

  it("clears after what the terminal already holds and drops what waits", async () => {
    const term = slowTerminal();
    const events: string[] = [];
    const writer = createLineWriter(term.sink, { capacity: 10, inFlight: 2 });
    for (const l of lines(1, 5)) writer.push(l);
    await Promise.resolve();
    writer.clear(() => events.push(`erased after ${term.parsed.length}`));
    writer.push("after clear");
    await term.parseAll();
    expect(term.parsed).toEqual([...lines(1, 2), "after clear"]);
    expect(events).toEqual(["erased after 2"]);
  });

  it("writes nothing and calls nothing back once closed", async () => {
    const term = slowTerminal();
    const erased: number[] = [];
    const writer = createLineWriter(term.sink, { capacity: 10, inFlight: 2 });
    for (const l of lines(1, 5)) writer.push(l);
    await Promise.resolve();
    writer.clear(() => erased.push(1));
    writer.close();
    writer.push("late");
    await term.parseAll();
    expect(term.parsed).toEqual(lines(1, 2));
    expect(erased).toEqual([]);
  });
});
