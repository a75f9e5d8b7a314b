// The read-only terminal of one service's output: filled from the core's history, then fed
// with the service's live lines through the page-wide fan-out. The terminal's scrollback is the
// page's only copy of the lines; none of them passes through React state. Addresses in it open
// as the port chips do; it can be searched; a reader who scrolled up stays where they are and
// is told how many lines came since.

import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { ArrowDown } from "lucide-react";
import { useEffect, useId, useImperativeHandle, useRef, useState, type Ref, type WheelEvent } from "react";
import { backendClient } from "../state/backendClient";
import { openAddress } from "../state/cardHandlers";
import { useProjectStore } from "../state/projectStore";
import { tellsEnding, type LogPayload, type RunState } from "../state/types";
import { copyLogs } from "./exportLogs";
import { formatLogLine, runEndLine } from "./formatLogLine";
import { HistoryWait, isHeldLine } from "./historyWait";
import { createLineWriter, type LineWriter } from "./lineWriter";
import { registerLogWriter } from "./logFanout";
import {
  createLogSearch,
  CURRENT_MATCH,
  HIGHLIGHT_LIMIT,
  MIN_CONTRAST,
  type LogSearch,
  type LogSearchQuery,
  type SearchMove,
  type SearchResults,
} from "./logSearch";
import { createNewLineCounter, newLinesText, type NewLineCounter } from "./newLineCounter";

const BACKGROUND = "#09090b";
export const SCROLLBACK = 2000;
// Lines handed to the terminal per batch at most: far more than anyone can read, few enough that
// parsing them leaves most of the frame to the rest of the page.
const IN_FLIGHT = 1000;
// Batches go out on animation frames, at most one per this many milliseconds: each batch costs
// the terminal a redraw of its rows, and a flood at twenty redraws a second reads as well as
// at sixty while leaving the page the time to take the flood off the bridge.
const BATCH_INTERVAL_MS = 50;

export interface LogViewHandle {
  /** Erases the screen and scrollback; the core's history stays. */
  clear(): void;
  /** Copies the core's history of the service to the clipboard and says how it went. */
  copy(): Promise<void>;
  /** Highlights the query's matches and moves the active one; the counts go to onSearchResults. */
  search(query: LogSearchQuery, move: SearchMove): void;
  /** Removes the highlights and gives the keyboard back to the terminal. */
  endSearch(): void;
}

interface LogViewProps {
  serviceId: string;
  /** The search's counts as they change; null when nothing is searched. */
  onSearchResults?: (results: SearchResults | null) => void;
  ref?: Ref<LogViewHandle>;
}

interface OpenView {
  term: Terminal;
  writer: LineWriter;
  search: LogSearch;
  newLines: NewLineCounter;
}

/** Lines to scroll for a wheel turn that reaches the terminal through something laid over it. */
function wheelLines(event: WheelEvent): number {
  const lines = event.deltaMode === 1 ? event.deltaY : event.deltaY / 20;
  return Math.sign(lines) * Math.max(1, Math.round(Math.abs(lines)));
}

function JumpToLatest({
  count,
  onJump,
  onWheel,
}: {
  count: number;
  onJump: () => void;
  onWheel: (event: WheelEvent) => void;
}) {
  const labelId = useId();
  const countId = useId();
  return (
    <button
      type="button"
      aria-labelledby={labelId}
      aria-describedby={countId}
      onClick={onJump}
      // It sits over the view's last lines: a wheel turn there still scrolls them.
      onWheel={onWheel}
      className="absolute bottom-3 left-1/2 z-20 flex -translate-x-1/2 items-center gap-1.5 rounded-full border border-grey-700 bg-grey-900 px-3 py-1 text-xs text-grey-200 shadow-lg shadow-black/40 transition-colors hover:bg-grey-800"
    >
      <ArrowDown aria-hidden className="size-3.5" />
      <span id={labelId} className="font-medium">Jump to latest</span>
      <span id={countId} className="text-amber-400">{newLinesText(count)}</span>
    </button>
  );
}

export function LogView({ serviceId, onSearchResults, ref }: LogViewProps) {
  const box = useRef<HTMLDivElement>(null);
  const view = useRef<OpenView | null>(null);
  const [newLines, setNewLines] = useState(0);
  // The latest listener, without opening the terminal again when it changes.
  const resultsTo = useRef(onSearchResults);
  useEffect(() => {
    resultsTo.current = onSearchResults;
  });

  useImperativeHandle(
    ref,
    () => ({
      clear: () => {
        const current = view.current;
        current?.writer.clear(() => {
          current.term.clear();
          current.newLines.reset();
          current.search.changed();
        });
      },
      copy: () => copyLogs(serviceId),
      search: (query, move) => view.current?.search.find(query, move),
      endSearch: () => {
        view.current?.search.end();
        view.current?.term.focus();
      },
    }),
    [serviceId],
  );

  const jumpToLatest = () => {
    const current = view.current;
    if (!current) return;
    current.term.scrollToBottom();
    current.newLines.reset();
    // The button goes away under the pointer; the keyboard stays in the panel.
    current.term.focus();
  };

  useEffect(() => {
    const element = box.current!;
    const term = new Terminal({
      disableStdin: true,
      cursorBlink: false,
      cursorInactiveStyle: "none",
      theme: { background: BACKGROUND, foreground: "#e4e4e7", cursor: BACKGROUND, selectionInactiveBackground: CURRENT_MATCH },
      // Search matches stay readable on lines of any colour (see MIN_CONTRAST).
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
    const search = createLogSearch(term, finder, (results) => resultsTo.current?.(results));
    // xterm keeps the view where the reader scrolled to while lines arrive; it only has to be
    // told how many came.
    const atBottom = () => term.buffer.active.viewportY >= term.buffer.active.baseY;
    const newLines = createNewLineCounter(atBottom, setNewLines);
    const scrolls = term.onScroll(() => newLines.scrolled());
    let lastBatch = -Infinity;
    const refit = () => {
      try {
        fit.fit();
      } catch {
        // The last size stays.
      }
    };
    refit();

    // The batch waiting to be handed over, cancelled when the view closes.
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
      // Figures for the flood benchmark, read from the page; cheap: once per batch.
      onDrawn: ({ drawn, skipped }, lines) => {
        element.dataset.linesDrawn = String(drawn);
        element.dataset.linesSkipped = String(skipped);
        newLines.written(lines);
        search.changed();
      },
    });
    view.current = { term, writer, search, newLines };
    let open = true;

    // Live lines (and run ends) that arrive before the history wait for it, so that they follow
    // it and the lines both hold show once.
    let waiting: HistoryWait | null = new HistoryWait(SCROLLBACK);
    // A run that ended before the view opened, also before a reload (the core remembers a
    // service's last state), is marked after its lines as if the view had been open; it goes
    // first, so a run that begins meanwhile leaves it out rather than misplacing it.
    const ended = useProjectStore.getState().states[serviceId];
    if (tellsEnding(ended)) waiting.end(ended);
    const write = (log: LogPayload) => writer.push(formatLogLine(log));
    const writeEnd = (state: RunState) => writer.push(runEndLine(state));
    const unregister = registerLogWriter(serviceId, {
      line: (log) => (waiting ? waiting.line(log) : write(log)),
      skipped: (count) => (waiting ? waiting.skipped(count) : writer.skip(count)),
      ended: (state) => (waiting ? waiting.end(state) : writeEnd(state)),
    });
    const fill = (history: LogPayload[]) => {
      if (!open || !waiting) return;
      const { skipped, entries } = waiting.release(history);
      waiting = null;
      history.forEach(write);
      if (skipped > 0) writer.skip(skipped);
      for (const entry of entries) {
        if (isHeldLine(entry)) write(entry.log);
        else writeEnd(entry.end);
      }
    };
    backendClient.getRecentLogs(serviceId).then(fill, () => {
      // Without its history the view still shows the live lines.
      fill([]);
    });

    const resizes = new ResizeObserver(refit);
    resizes.observe(element);

    return () => {
      open = false;
      if (timer !== undefined) clearTimeout(timer);
      if (frame !== undefined) cancelAnimationFrame(frame);
      unregister();
      resizes.disconnect();
      writer.close();
      scrolls.dispose();
      newLines.dispose();
      search.dispose();
      view.current = null;
      term.dispose();
    };
  }, [serviceId]);

  return (
    <div className="log-view relative mt-2 h-72 w-full overflow-hidden rounded-lg border border-grey-800 bg-grey-950 p-2">
      <div ref={box} className="h-full w-full" />
      {newLines > 0 && (
        <JumpToLatest
          count={newLines}
          onJump={jumpToLatest}
          onWheel={(event) => view.current?.term.scrollLines(wheelLines(event))}
        />
      )}
    </div>
  );
}
