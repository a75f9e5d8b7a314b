// The button a log view shows while its reader has scrolled up and lines keep coming: how many
// came, and a way back to the newest. Laid over the terminal, it passes wheel turns on to it.

import { ArrowDown } from "lucide-react";
import { useId, type WheelEvent } from "react";
import { newLinesText } from "./newLineCounter";

/** Lines to scroll for a wheel turn that reaches the terminal through something laid over it. */
export function wheelLines(event: WheelEvent): number {
  const lines = event.deltaMode === 1 ? event.deltaY : event.deltaY / 20;
  return Math.sign(lines) * Math.max(1, Math.round(Math.abs(lines)));
}

export function JumpToLatest({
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
