// Marks of the page's start, for the start-up benchmark: a performance mark each (the browser
// benchmark reads them), and in the window a message to the host when it asked for marks.

type MarkChannel = { postMessage(name: string): void };

function hostChannel(): MarkChannel | undefined {
  const handlers = (window as unknown as { webkit?: { messageHandlers?: Record<string, MarkChannel | undefined> } })
    .webkit?.messageHandlers;
  return handlers?.corvelMark;
}

export function startupMark(name: string): void {
  performance.mark(`corvel:${name}`);
  try {
    hostChannel()?.postMessage(name);
  } catch {
    // Marks are for measuring; they never stop the page.
  }
}

/** Marks the first frame painted after the current render: a task queued from the frame's
 * callback runs once that frame is on screen. */
export function markNextFrame(name: string): void {
  requestAnimationFrame(() => setTimeout(() => startupMark(name), 0));
}
