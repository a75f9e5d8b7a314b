// The read-only terminal of one service's output: filled from the service's log files (its
// recent lines where the files hold nothing newer), then fed with the service's live lines
// through the page-wide fan-out. None of the lines passes through React state. Addresses in it
// open as the port chips do; it can be searched; a reader who scrolled up stays where they are
// and is told how many lines came since; a reader at the top can load the lines before.

import { History } from "lucide-react";
import { useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { backendClient } from "../state/backendClient";
import { useProjectStore } from "../state/projectStore";
import { tellsEnding, type LogPayload, type RunState } from "../state/types";
import { copyLogs } from "./exportLogs";
import { dimLine, logText, runEndLine } from "./formatLogLine";
import { HistoryWait, isHeldLine, type HeldEntry } from "./historyWait";
import { LogTerminalBox } from "./JumpToLatest";
import { registerLogWriter } from "./logFanout";
import type { LogSearchQuery, SearchMove, SearchResults } from "./logSearch";
import { openLogTerminal, SCROLLBACK, type LogTerminal } from "./logTerminal";
import { KeptLines } from "./keptLines";
import { sameLine } from "./liveAfterHistory";

/** The line above a history that comes wholly from runs before the program was started again. */
export const EARLIER_RUN = "— from an earlier run —";
// However far back a reader goes, the view holds at most this many lines.
const MOST_KEPT = 50_000;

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
  terminal: LogTerminal;
  kept: KeptLines;
  /** Where the next older page of the files ends; null when there is none. */
  before: string | null;
  loading: boolean;
}

const isOutput = (log: LogPayload) => log.stream === "stdout" || log.stream === "stderr";
/** Whether a file line tells how a run ended (or that it never began). */
const isRunEnd = (log: LogPayload | undefined) =>
  log?.stream === "run" && (log.line.startsWith("run ended") || log.line.startsWith("run not started"));

/**
 * The first lines of the view: the newest page of the files, unless the recent lines hold one
 * the files do not (a file that could not be written), in which case the recent lines.
 */
async function openingLines(serviceId: string): Promise<{ lines: LogPayload[]; before: string | null; earlier: boolean }> {
  // Asked first: whatever the recent lines hold, the files held before.
  const recent = await backendClient.getRecentLogs(serviceId).catch(() => [] as LogPayload[]);
  const page = await backendClient.getLogHistory(serviceId).catch(() => null);
  const newest = recent.at(-1);
  const fileHoldsRecent = newest === undefined || page?.lines.some((log) => sameLine(log, newest)) === true;
  if (!page || page.lines.length === 0 || !fileHoldsRecent) return { lines: recent, before: null, earlier: false };
  // Nothing since the program started: every line shown is from before.
  return { lines: page.lines, before: page.before, earlier: recent.length === 0 };
}

export function LogView({ serviceId, onSearchResults, ref }: LogViewProps) {
  const box = useRef<HTMLDivElement>(null);
  const view = useRef<OpenView | null>(null);
  const [newLines, setNewLines] = useState(0);
  const [topSeen, setTopSeen] = useState(false);
  const [hasEarlier, setHasEarlier] = useState(false);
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
        if (!current) return;
        current.terminal.clear();
        current.kept.clear();
        // What was cleared away is not offered back.
        current.before = null;
        setHasEarlier(false);
      },
      copy: () => copyLogs(serviceId),
      search: (query, move) => view.current?.terminal.search.find(query, move),
      endSearch: () => {
        view.current?.terminal.search.end();
        view.current?.terminal.term.focus();
      },
    }),
    [serviceId],
  );

  const loadEarlier = async () => {
    const current = view.current;
    if (!current || current.before === null || current.loading) return;
    current.loading = true;
    const page = await backendClient.getLogHistory(serviceId, current.before).catch(() => null);
    current.loading = false;
    if (view.current !== current || !page) return;
    const room = MOST_KEPT - current.kept.size;
    const earlier = page.lines.slice(-room).map(logText);
    current.before = earlier.length < page.lines.length ? null : page.before;
    setHasEarlier(current.before !== null);
    const shown = current.kept.items();
    current.kept.prepend(earlier);
    current.terminal.prepend(earlier, shown);
  };

  useEffect(() => {
    const element = box.current!;
    const terminal = openLogTerminal(element, {
      onSearchResults: (results) => resultsTo.current?.(results),
      onNewLines: setNewLines,
      onTopSeen: setTopSeen,
      // Figures for the flood benchmark, read from the page; cheap: once per batch.
      onDrawn: ({ drawn, skipped }) => {
        element.dataset.linesDrawn = String(drawn);
        element.dataset.linesSkipped = String(skipped);
      },
    });
    const current: OpenView = { terminal, kept: new KeptLines(SCROLLBACK), before: null, loading: false };
    view.current = current;
    let open = true;

    const write = (text: string) => {
      current.kept.push(text);
      terminal.push(text);
    };
    const writeEnd = (state: RunState) => write(runEndLine(state));
    // Live lines (and run ends) that arrive before the history wait for it, so that they follow
    // it and the lines both hold show once.
    let waiting: HistoryWait | null = new HistoryWait(SCROLLBACK);
    // A run that ended before the view opened, also before a reload (the core remembers a
    // service's last state), is marked after its lines as if the view had been open; it goes
    // first, so a run that begins meanwhile leaves it out rather than misplacing it.
    const ended = useProjectStore.getState().states[serviceId];
    if (tellsEnding(ended)) waiting.end(ended);
    const unregister = registerLogWriter(serviceId, {
      line: (log) => (waiting ? waiting.line(log) : write(logText(log))),
      skipped: (count) => (waiting ? waiting.skipped(count) : terminal.skip(count)),
      ended: (state) => (waiting ? waiting.end(state) : writeEnd(state)),
    });

    void openingLines(serviceId).then(({ lines, before, earlier }) => {
      if (!open || !waiting) return;
      // Run lines are the files' own: the live lines are matched against the output alone.
      const { skipped, entries } = waiting.release(lines.filter(isOutput));
      waiting = null;
      current.before = before;
      setHasEarlier(before !== null);
      if (earlier) write(dimLine(EARLIER_RUN));
      lines.forEach((log) => write(logText(log)));
      if (skipped > 0) terminal.skip(skipped);
      // An end before any new line is the one the files end with already.
      let leading = isRunEnd(lines.at(-1));
      for (const entry of entries as HeldEntry[]) {
        if (isHeldLine(entry)) {
          leading = false;
          write(logText(entry.log));
        } else if (!leading) {
          writeEnd(entry.end);
        }
      }
    });

    return () => {
      open = false;
      unregister();
      view.current = null;
      terminal.dispose();
    };
  }, [serviceId]);

  return (
    <LogTerminalBox box={box} newLines={newLines} terminal={() => view.current?.terminal}>
      {hasEarlier && topSeen && (
        <button
          type="button"
          onClick={() => void loadEarlier()}
          className="absolute left-1/2 top-2 z-20 flex -translate-x-1/2 items-center gap-1.5 rounded-full border border-grey-700 bg-grey-900 px-3 py-1 text-xs text-grey-200 shadow-lg shadow-black/40 transition-colors hover:bg-grey-800"
        >
          <History aria-hidden className="size-3.5" />
          Load earlier lines
        </button>
      )}
    </LogTerminalBox>
  );
}
