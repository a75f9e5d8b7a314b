import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createNewLineCounter, newLinesText } from "./newLineCounter";

describe("the count of lines that came while scrolled up", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A counter over a view whose place the test sets; `shown` is what reached the page. */
  function counter() {
    const view = { atBottom: true };
    const shown: number[] = [];
    const count = createNewLineCounter(() => view.atBottom, (n) => shown.push(n), 250);
    return { view, shown, count };
  }

  it("counts nothing while the view follows the newest line", () => {
    const { shown, count } = counter();
    count.written(5);
    count.written(1);
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([]);
  });

  it("shows the first lines at once, then at most every interval with all that came meanwhile", () => {
    const { view, shown, count } = counter();
    view.atBottom = false;
    count.written(3);
    expect(shown).toEqual([3]);
    count.written(1);
    count.written(1000);
    vi.advanceTimersByTime(249);
    expect(shown).toEqual([3]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual([3, 1004]);
    vi.advanceTimersByTime(1000);
    expect(shown).toEqual([3, 1004]);
  });

  it.each([
    ["scrolling back to the bottom", (c: ReturnType<typeof counter>) => ((c.view.atBottom = true), c.count.scrolled())],
    ["lines written once back at the bottom", (c: ReturnType<typeof counter>) => ((c.view.atBottom = true), c.count.written(2))],
    ["jumping to the latest", (c: ReturnType<typeof counter>) => c.count.reset()],
  ])("%s hides the count at once and starts again from zero", (_case, backAtBottom) => {
    const c = counter();
    c.view.atBottom = false;
    c.count.written(4);
    c.count.written(2); // waits for the interval
    backAtBottom(c);
    expect(c.shown).toEqual([4, 0]);
    vi.advanceTimersByTime(1000);
    expect(c.shown).toEqual([4, 0]);

    c.view.atBottom = false;
    c.count.written(1);
    expect(c.shown).toEqual([4, 0, 1]);
  });

  it("keeps counting while the reader scrolls about above the bottom", () => {
    const { view, shown, count } = counter();
    view.atBottom = false;
    count.written(2);
    count.scrolled();
    vi.advanceTimersByTime(300);
    count.written(3);
    expect(shown).toEqual([2, 5]);
  });

  it.each([
    [1, "1 new line"],
    [2, "2 new lines"],
    [1204, "1,204 new lines"],
  ])("%i reads '%s'", (n, text) => {
    expect(newLinesText(n)).toBe(text);
  });
});
