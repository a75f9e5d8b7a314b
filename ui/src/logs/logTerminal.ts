// A read-only log terminal as the single service's view has it (same look, add-ons, search and
// pacing), for views that feed it themselves. Lines go in through a paced line writer, so a
// flood never freezes the page; a view that must redraw what it shows (a service hidden or shown
// again) starts the terminal over and writes its lines anew.

import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { openAddress } from "../state/cardHandlers";
import { createLineWriter, type LineWriter } from "./lineWriter";
import { createLogSearch, CURRENT_MATCH, HIGHLIGHT_LIMIT, MIN_CONTRAST, type LogSearch, type SearchResults } from "./logSearch";
import { createNewLineCounter } from "./newLineCounter";

const BACKGROUND = "#09090b";
/** The lines a log view holds until its reader loads lines from further back. */
export const SCROLLBACK = 2000;
// As the single view: at most this many lines handed to the terminal per batch, and a batch per
// animation frame at most every this many milliseconds (see LogView).
const IN_FLIGHT = 1000;
const BATCH_INTERVAL_MS = 50;

export interface LogTerminalEvents {
  /** The search's counts as they change; null when nothing is searched. */
  onSearchResults: (results: SearchResults | null) => void;
  /** Lines written since the reader scrolled up; 0 once they see the newest. */
  onNewLines: (count: number) => void;
  /** Totals of the lines drawn and skipped so far, after each batch. */
  onDrawn?: (totals: { drawn: number; skipped: number }) => void;
  /** Whether the reader sees the first row of the scrollback, as it changes. */
  onTopSeen?: (seen: boolean) => void;
}

export interface LogTerminal {
  readonly term: Terminal;
  readonly search: LogSearch;
  /** Queues one line of terminal text (without its line end). */
  push(text: string): void;
  /** Counts lines that never reached the page in the next skip line. */
  skip(count: number): void;
  /** Erases screen and scrollback once what is on its way is drawn; what waits is dropped. */
  clear(): void;
  /** Starts the terminal over and writes `lines`, at most SCROLLBACK of them. */
  rewrite(lines: readonly string[]): void;
  /**
   * Starts the terminal over with `earlier` before `lines`, all of them kept, and scrolls so that
   * the row the reader saw at the top stays there.
   */
  prepend(earlier: readonly string[], lines: readonly string[]): void;
  /** Shows the newest line and hands the keyboard back to the terminal. */
  jumpToLatest(): void;
  dispose(): void;
}

export function openLogTerminal(element: HTMLElement, events: LogTerminalEvents): LogTerminal {
  const term = new Terminal({
    disableStdin: true,
    cursorBlink: false,
    cursorInactiveStyle: "none",
    theme: { background: BACKGROUND, foreground: "#e4e4e7", cursor: BACKGROUND, selectionInactiveBackground: CURRENT_MATCH },
    minimumContrastRatio: MIN_CONTRAST,
    fontSize: 12,
    fontFamily: 'ui-monospace, "SF Mono", Menlo, monospace',
    scrollback: SCROLLBACK,
    convertEol: true,
    // The search add-on highlights through decorations, still a proposed API.
    allowProposedApi: true,
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  const finder = new SearchAddon({ highlightLimit: HIGHLIGHT_LIMIT });
  term.loadAddon(finder);
  term.loadAddon(new WebLinksAddon((_event, address) => void openAddress(address)));
  term.open(element);
  const search = createLogSearch(term, finder, events.onSearchResults);
  const atBottom = () => term.buffer.active.viewportY >= term.buffer.active.baseY;
  const newLines = createNewLineCounter(atBottom, events.onNewLines);
  let topSeen: boolean | undefined;
  const tellTop = () => {
    const seen = term.buffer.active.viewportY === 0;
    if (seen === topSeen) return;
    topSeen = seen;
    events.onTopSeen?.(seen);
  };
  const scrolls = term.onScroll(() => {
    newLines.scrolled();
    tellTop();
  });
  tellTop();
  const refit = () => {
    try {
      fit.fit();
    } catch {
      // The last size stays.
    }
  };
  refit();
  const resizes = new ResizeObserver(refit);
  resizes.observe(element);

  let lastBatch = -Infinity;
  // Each writer has its own pending batch: one that was replaced must not keep the new one's.
  const openWriter = (): { writer: LineWriter; cancel: () => void } => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame: number | undefined;
    const writer = createLineWriter(term, {
      capacity: SCROLLBACK,
      inFlight: IN_FLIGHT,
      schedule: (hand) => {
        const onFrame = () => {
          timer = undefined;
          frame = requestAnimationFrame((now) => {
            frame = undefined;
            lastBatch = now;
            hand();
          });
        };
        const wait = lastBatch + BATCH_INTERVAL_MS - performance.now();
        if (wait > 0) timer = setTimeout(onFrame, wait);
        else onFrame();
      },
      onDrawn: (totals, lines) => {
        events.onDrawn?.(totals);
        newLines.written(lines);
        search.changed();
      },
    });
    return {
      writer,
      cancel: () => {
        writer.close();
        if (timer !== undefined) clearTimeout(timer);
        if (frame !== undefined) cancelAnimationFrame(frame);
      },
    };
  };
  let current = openWriter();

  return {
    term,
    search,
    push: (text) => current.writer.push(text),
    skip: (count) => current.writer.skip(count),
    clear: () =>
      current.writer.clear(() => {
        term.clear();
        newLines.reset();
        search.changed();
      }),
    rewrite: (lines) => {
      // A fresh writer: the old one's lines in the terminal's queue would count against the new
      // ones and push the oldest of them out as skipped. What it already handed over is parsed
      // before the reset, which goes in line after it.
      current.cancel();
      current = openWriter();
      current.writer.clear(() => {
        term.reset();
        newLines.reset();
        search.changed();
      });
      for (const line of lines.slice(-SCROLLBACK)) current.writer.push(line);
    },
    prepend: (earlier, lines) => {
      const place = term.buffer.active.viewportY;
      current.cancel();
      current = openWriter();
      // Room for everything loaded: the terminal would drop the oldest rows, the ones just asked for.
      term.options.scrollback = Math.max(term.options.scrollback ?? SCROLLBACK, earlier.length + lines.length);
      const text = (rows: readonly string[]) => rows.map((row) => row + "\r\n").join("");
      current.writer.clear(() => {
        term.reset();
        newLines.reset();
        term.write(text(earlier), () => {
          // Long lines wrap: the rows the earlier lines took, not their number, move the place.
          const rows = term.buffer.active.baseY + term.buffer.active.cursorY;
          term.write(text(lines), () => {
            term.scrollToLine(rows + place);
            search.changed();
            tellTop();
          });
        });
      });
    },
    jumpToLatest: () => {
      term.scrollToBottom();
      newLines.reset();
      term.focus();
    },
    dispose: () => {
      current.cancel();
      resizes.disconnect();
      scrolls.dispose();
      newLines.dispose();
      search.dispose();
      term.dispose();
    },
  };
}
