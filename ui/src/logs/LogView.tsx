// The read-only terminal of one service's output: filled from the core's history, then fed
// with the service's live lines through the page-wide fan-out. The terminal's scrollback is the
// page's only copy of the lines; none of them passes through React state.

import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { useEffect, useImperativeHandle, useRef, type Ref } from "react";
import { backendClient } from "../state/backendClient";
import type { LogPayload, ServiceState } from "../state/types";
import { copyLogs } from "./copyLogs";
import { formatLogLine, runEndLine } from "./formatLogLine";
import { createLineWriter, type LineWriter } from "./lineWriter";
import { HistoryWait, isHeldLine } from "./historyWait";
import { registerLogWriter } from "./logFanout";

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
}

export function LogView({ serviceId, ref }: { serviceId: string; ref?: Ref<LogViewHandle> }) {
  const box = useRef<HTMLDivElement>(null);
  const view = useRef<{ term: Terminal; writer: LineWriter } | null>(null);

  useImperativeHandle(
    ref,
    () => ({
      clear: () => {
        const current = view.current;
        current?.writer.clear(() => current.term.clear());
      },
      copy: () => copyLogs(serviceId),
    }),
    [serviceId],
  );

  useEffect(() => {
    const element = box.current!;
    const term = new Terminal({
      disableStdin: true,
      cursorBlink: false,
      cursorInactiveStyle: "none",
      theme: { background: BACKGROUND, foreground: "#e4e4e7", cursor: BACKGROUND },
      fontSize: 12,
      fontFamily: 'ui-monospace, "SF Mono", Menlo, monospace',
      scrollback: SCROLLBACK,
      convertEol: true,
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(element);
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
      onDrawn: ({ drawn, skipped }) => {
        element.dataset.linesDrawn = String(drawn);
        element.dataset.linesSkipped = String(skipped);
      },
    });
    view.current = { term, writer };
    let open = true;

    // Live lines (and run ends) that arrive before the history wait for it, so that they follow
    // it and the lines both hold show once.
    let waiting: HistoryWait | null = new HistoryWait(SCROLLBACK);
    const write = (log: LogPayload) => writer.push(formatLogLine(log));
    const writeEnd = (state: ServiceState) => writer.push(runEndLine(state));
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
      view.current = null;
      term.dispose();
    };
  }, [serviceId]);

  return (
    <div className="log-view mt-2 h-72 w-full overflow-hidden rounded-lg border border-grey-800 bg-grey-950 p-2">
      <div ref={box} className="h-full w-full" />
    </div>
  );
}
