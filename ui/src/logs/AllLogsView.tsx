// The read-only terminal of a whole project's output: every service's lines interleaved in the
// order they came, each led by the service's name in its colour. Filled from the services'
// histories merged by time, then fed with their live lines through the page-wide fan-out; none
// of them passes through React state. The view keeps its own bounded copy of what it wrote, so
// that a service hidden and shown again comes back with its lines in their places.

import { useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { useProjectStore } from "../state/projectStore";
import { tellsEnding, type RunState } from "../state/types";
import { linePrefixes, mergeByTime, type LogSource, type ViewEntry } from "./allLogs";
import { serviceHistory } from "./allLogsHistory";
import { logText, runEndLine } from "./formatLogLine";
import { LogTerminalBox } from "./JumpToLatest";
import { KeptLines } from "./keptLines";
import { registerLogWriter } from "./logFanout";
import type { SearchableLogView } from "./LogPanelFrame";
import type { SearchResults } from "./logSearch";
import { openLogTerminal, SCROLLBACK, type LogTerminal } from "./logTerminal";
import { skippedLine } from "./lineWriter";
import { ProjectHistoryWait } from "./projectHistoryWait";

export interface AllLogsViewHandle extends SearchableLogView {
  /** Erases what the view shows, hidden lines too; the core's histories stay. */
  clear(): void;
}

interface AllLogsViewProps {
  /** The project's services, in the order their histories break ties. */
  sources: readonly LogSource[];
  /** Ids of the services whose lines are not shown. */
  hidden: ReadonlySet<string>;
  /** The search's counts as they change; null when nothing is searched. */
  onSearchResults?: (results: SearchResults | null) => void;
  ref?: Ref<AllLogsViewHandle>;
}

interface OpenView {
  terminal: LogTerminal;
  entries: KeptLines<ViewEntry>;
  /** As the terminal shows it now. */
  hidden: ReadonlySet<string>;
}

export function AllLogsView({ sources, hidden, onSearchResults, ref }: AllLogsViewProps) {
  const box = useRef<HTMLDivElement>(null);
  const view = useRef<OpenView | null>(null);
  const [newLines, setNewLines] = useState(0);
  // The latest listener and choice, without opening the terminal again when they change.
  const resultsTo = useRef(onSearchResults);
  const hiddenNow = useRef(hidden);
  useEffect(() => {
    resultsTo.current = onSearchResults;
    hiddenNow.current = hidden;
  });

  useImperativeHandle(
    ref,
    () => ({
      clear: () => {
        view.current?.entries.clear();
        view.current?.terminal.clear();
      },
      search: (query, move) => view.current?.terminal.search.find(query, move),
      endSearch: () => {
        view.current?.terminal.search.end();
        view.current?.terminal.term.focus();
      },
    }),
    [],
  );

  useEffect(() => {
    const terminal = openLogTerminal(box.current!, {
      onSearchResults: (results) => resultsTo.current?.(results),
      onNewLines: setNewLines,
    });
    const current: OpenView = { terminal, entries: new KeptLines<ViewEntry>(SCROLLBACK), hidden: hiddenNow.current };
    view.current = current;
    const prefixes = linePrefixes(sources);
    const write = (serviceId: string, text: string) => {
      const entry = { serviceId, text: prefixes.get(serviceId)! + text };
      current.entries.push(entry);
      if (!current.hidden.has(serviceId)) terminal.push(entry.text);
    };
    const writeEnd = (serviceId: string, state: RunState) => write(serviceId, runEndLine(state));
    let open = true;

    // Live lines, skips and run ends that come before the histories wait for them (see
    // ProjectHistoryWait). A run that ended before the view opened is marked after its lines, as
    // the single service's view does, unless its log file says so itself.
    let waiting: ProjectHistoryWait | null = new ProjectHistoryWait(
      sources.map((source) => source.id),
      SCROLLBACK,
    );
    const { states } = useProjectStore.getState();
    for (const { id } of sources) {
      const ended = states[id];
      if (tellsEnding(ended)) waiting.end(id, ended);
    }
    const unregister = sources.map(({ id }) =>
      registerLogWriter(id, {
        line: (log) => (waiting ? waiting.line(id, log) : write(id, logText(log))),
        skipped: (count) => (waiting ? waiting.skipped(id, count) : write(id, skippedLine(count))),
        ended: (state) => (waiting ? waiting.end(id, state) : writeEnd(id, state)),
      }),
    );

    // Without a service's history the view still shows its live lines.
    const histories = sources.map((source) => serviceHistory(source.id).catch(() => []));
    void Promise.all(histories).then((pages) => {
      if (!open || !waiting) return;
      const released = waiting.release(new Map(sources.map((source, i) => [source.id, pages[i]!])));
      waiting = null;
      // Only what the scrollback can hold: older lines would only be pushed out as skipped.
      for (const log of mergeByTime(pages).slice(-SCROLLBACK)) write(log.serviceId, logText(log));
      for (const item of released) {
        if ("log" in item) write(item.serviceId, logText(item.log));
        else if ("end" in item) writeEnd(item.serviceId, item.end);
        else write(item.serviceId, skippedLine(item.skipped));
      }
    });

    return () => {
      open = false;
      for (const end of unregister) end();
      view.current = null;
      terminal.dispose();
    };
  }, [sources]);

  useEffect(() => {
    const current = view.current;
    if (!current || current.hidden === hidden) return;
    current.hidden = hidden;
    current.terminal.rewrite(
      current.entries
        .items()
        .filter((entry) => !hidden.has(entry.serviceId))
        .map((entry) => entry.text),
    );
  }, [hidden]);

  return <LogTerminalBox box={box} newLines={newLines} terminal={() => view.current?.terminal} />;
}
