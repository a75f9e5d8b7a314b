// Feeds a terminal with lines at the pace it can parse them. The terminal itself queues every
// write without limit, so a service that prints faster than the page can draw would grow the
// page's memory and delay every frame. Here only a bounded number of lines is handed over at a
// time; the rest waits in a bounded queue, and when more lines wait than the scrollback could
// hold anyway, the oldest waiting ones are dropped and one dim line tells how many.

import { dimLine } from "./formatLogLine";

/** The part of a terminal the writer uses: a write whose callback runs once it is parsed. */
export interface TerminalSink {
  write(data: string, callback?: () => void): void;
}

export interface LineWriterOptions {
  /** Most lines waiting to be drawn, in the terminal and here together (the scrollback). */
  capacity: number;
  /** Most lines handed to the terminal and not yet parsed. */
  inFlight: number;
  /**
   * Called after each handed-over batch is parsed, with the totals so far and the lines that
   * batch added to the terminal (a skip line among them).
   */
  onDrawn?: (totals: { drawn: number; skipped: number }, lines: number) => void;
  /**
   * When to hand the next batch over; at once (a microtask) unless given. The view paces it by
   * animation frames, so the terminal parses at most one batch per frame and the rest of the
   * frame is left for the page, above all for taking the flood off the bridge.
   */
  schedule?: (hand: () => void) => void;
}

export interface LineWriter {
  /** Queues one line of terminal text (without its line end). */
  push(text: string): void;
  /** Counts lines that never reached the page (the host skipped them) in the next skip line. */
  skip(count: number): void;
  /** Drops what waits and erases the terminal once what it already holds is parsed. */
  clear(erase: () => void): void;
  /** Stops writing; later pushes and pending callbacks do nothing. */
  close(): void;
}

const EOL = "\r\n";

/** The dim line that stands for lines dropped in a flood. */
export function skippedLine(count: number): string {
  return dimLine(`… ${count.toLocaleString("en-US")} line${count === 1 ? "" : "s"} skipped …`);
}

export function createLineWriter(sink: TerminalSink, options: LineWriterOptions): LineWriter {
  const { capacity, inFlight: inFlightLimit, onDrawn, schedule: later = queueMicrotask } = options;
  // A ring of the lines waiting in the page, oldest at `head`.
  const ring: string[] = new Array<string>(capacity);
  let head = 0;
  let count = 0;
  let skipped = 0;
  let inFlight = 0;
  let scheduled = false;
  let closed = false;
  const totals = { drawn: 0, skipped: 0 };

  const flush = () => {
    scheduled = false;
    if (closed || count === 0 || inFlight >= inFlightLimit) return;
    const take = Math.min(count, inFlightLimit - inFlight);
    let text = "";
    let lines = take;
    if (skipped > 0) {
      lines++;
      text = skippedLine(skipped) + EOL;
      totals.skipped += skipped;
      skipped = 0;
    }
    for (let i = 0; i < take; i++) {
      const at = (head + i) % capacity;
      text += ring[at] + EOL;
      ring[at] = "";
    }
    head = (head + take) % capacity;
    count -= take;
    inFlight += take;
    sink.write(text, () => {
      if (closed) return;
      inFlight -= take;
      totals.drawn += take;
      onDrawn?.(totals, lines);
      schedule();
    });
  };

  // Lines that arrive together (one bridge message holds many) go out as one write.
  const schedule = () => {
    if (scheduled || count === 0) return;
    scheduled = true;
    later(flush);
  };

  return {
    push(text) {
      if (closed) return;
      if (inFlight + count >= capacity) {
        // Full: the oldest waiting line gives way. The terminal holds at most `inFlight` lines
        // of what waits, so the queue is never empty here while capacity exceeds that.
        head = (head + 1) % capacity;
        count--;
        skipped++;
      }
      ring[(head + count) % capacity] = text;
      count++;
      schedule();
    },
    skip(lines) {
      if (closed || lines <= 0) return;
      // Whatever waits here came before the lines the host skipped: it is dropped too, so that
      // the skip line stands where the gap is and the lines after it follow on.
      skipped += count + lines;
      ring.fill("");
      head = 0;
      count = 0;
    },
    clear(erase) {
      if (closed) return;
      head = 0;
      count = 0;
      skipped = 0;
      ring.fill("");
      // Whatever the terminal still parses was there before the user cleared: erase after it.
      sink.write("", () => {
        if (!closed) erase();
      });
    },
    close() {
      closed = true;
      count = 0;
    },
  };
}
