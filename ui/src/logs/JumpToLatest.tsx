// The box a log view's terminal is drawn in, and the button it shows while its reader has
// scrolled up and lines keep coming: how many came, and a way back to the newest. Laid over the
// terminal, the button passes wheel turns on to it.

import { ArrowDown } from "lucide-react";
import { useId, type ReactNode, type Ref, type WheelEvent } from "react";
import type { LogTerminal } from "./logTerminal";
import { newLinesText } from "./newLineCounter";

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

/**
 * The framed box the terminal opens in (`box`), with what a view lays over it (`children`) and
 * the way back to the newest lines while `newLines` came since the reader scrolled up.
 */
export function LogTerminalBox({
  box,
  newLines,
  terminal,
  children,
}: {
  box: Ref<HTMLDivElement>;
  newLines: number;
  /** The open terminal, if any. */
  terminal: () => LogTerminal | undefined;
  children?: ReactNode;
}) {
  return (
    <div className="log-view relative mt-2 h-72 w-full overflow-hidden rounded-lg border border-grey-800 bg-grey-950 p-2">
      <div ref={box} className="h-full w-full" />
      {children}
      {newLines > 0 && (
        <JumpToLatest
          count={newLines}
          onJump={() => terminal()?.jumpToLatest()}
          onWheel={(event) => terminal()?.term.scrollLines(wheelLines(event))}
        />
      )}
    </div>
  );
}
