// Counts the lines that arrive while the reader has scrolled up, for the "Jump to latest" button.
// The terminal itself keeps the view where the reader left it; this only tells them what they
// are missing. Fed by the line writer once per batch, so a flood costs one call per frame, and
// the count reaches the page at most a few times a second.

import { throttle } from "./throttle";

/** How often at most a growing count is shown. */
const SHOW_INTERVAL_MS = 250;

export interface NewLineCounter {
  /** `lines` more were written into the terminal. */
  written(lines: number): void;
  /** The view moved: back at the bottom, nothing is missed any more. */
  scrolled(): void;
  /** Starts again from zero (the reader jumped to the latest, or the view was cleared). */
  reset(): void;
  dispose(): void;
}

/**
 * `atBottom` tells whether the view shows the newest line; `show` gets the count to show, 0 when
 * nothing is missed.
 */
export function createNewLineCounter(
  atBottom: () => boolean,
  show: (count: number) => void,
  intervalMs = SHOW_INTERVAL_MS,
): NewLineCounter {
  let count = 0;
  let shown = 0;
  const update = throttle(() => {
    if (count === shown) return;
    shown = count;
    show(count);
  }, intervalMs);

  // Hiding is never delayed: the button must not linger over lines the reader already sees.
  const reset = () => {
    count = 0;
    update.cancel();
    if (shown === 0) return;
    shown = 0;
    show(0);
  };

  return {
    written(lines) {
      if (atBottom()) {
        reset();
        return;
      }
      count += lines;
      update.call();
    },
    scrolled() {
      if (atBottom()) reset();
    },
    reset,
    dispose: update.cancel,
  };
}

/** "1 new line", "1,204 new lines". */
export function newLinesText(count: number): string {
  return `${count.toLocaleString("en-US")} new line${count === 1 ? "" : "s"}`;
}
