// Search in a log view's scrollback. xterm's search add-on does the finding: it highlights every
// match, selects the active one, moves on with wrap-around and counts. The page adds a pattern
// check before the add-on sees a pattern (it would throw), the count as text, a first match
// taken from where the reader is, and a count kept current while lines keep coming.

import type { ISearchOptions, ISearchResultChangeEvent, SearchAddon } from "@xterm/addon-search";
import type { IDisposable, Terminal } from "@xterm/xterm";
import { throttle } from "./throttle";

export interface LogSearchQuery {
  text: string;
  caseSensitive: boolean;
  regex: boolean;
}

/** What the add-on reports: the active match's index (-1 for none) and how many there are. */
export type SearchResults = ISearchResultChangeEvent;

/** Where the active match goes: the first from where the reader is, the next or the previous. */
export type SearchMove = "here" | "next" | "previous";

/** Most matches highlighted and counted; more read as "1000+". */
export const HIGHLIGHT_LIMIT = 1000;

/** How often at most the matches are counted again while lines arrive. */
const REFRESH_INTERVAL_MS = 300;

/**
 * The least contrast the terminal keeps between text and its background (WCAG AA). The add-on
 * sets only a match's background, over text of whatever colour its line has: red text on a
 * red-brown match would vanish. With this the terminal darkens or lightens the text of each cell
 * until it reads against the background it is drawn on, highlight or not.
 */
export const MIN_CONTRAST = 4.5;

/**
 * The current match: bright amber, its text made dark. The add-on selects it, and selected cells
 * are drawn in the selection's colour over the add-on's own; the keyboard is in the search field
 * meanwhile, so this is the colour the terminal must use for a selection while it is unfocused.
 */
export const CURRENT_MATCH = "#fbbf24";

// The other matches deep amber, their text made light. The add-on wants #RRGGBB.
const DECORATIONS: ISearchOptions["decorations"] = {
  matchBackground: "#78350f",
  matchOverviewRuler: "#b45309",
  activeMatchBackground: CURRENT_MATCH,
  activeMatchBorder: "#fcd34d",
  activeMatchColorOverviewRuler: "#fcd34d",
};

/** "Invalid pattern" for a regular expression that does not compile, else null. */
export function patternError(query: LogSearchQuery): string | null {
  if (!query.regex) return null;
  try {
    new RegExp(query.text, "g");
    return null;
  } catch {
    return "Invalid pattern";
  }
}

/** The search bar's count: "2 of 5", "No matches", or "" while there is nothing to count. */
export function matchCountText(query: LogSearchQuery, results: SearchResults | null): string {
  if (query.text === "") return "";
  const error = patternError(query);
  if (error) return error;
  if (!results) return "";
  const { resultIndex, resultCount } = results;
  if (resultCount === 0) return "No matches";
  const total = resultCount >= HIGHLIGHT_LIMIT ? `${HIGHLIGHT_LIMIT}+` : String(resultCount);
  // No active match among those counted: the active one lies past the limit.
  if (resultIndex < 0) return `${total} match${resultCount === 1 ? "" : "es"}`;
  return `${resultIndex + 1} of ${total}`;
}

export interface LogSearch {
  /** Highlights the query's matches and moves the active one; an empty or invalid query ends the search. */
  find(query: LogSearchQuery, move: SearchMove): void;
  /** Lines were written or erased: counts again soon, leaving the view where the reader has it. */
  changed(): void;
  /** No highlights and no selection any more. */
  end(): void;
  dispose(): void;
}

/** A search over `term` through its loaded `addon`; results go to `report` (null: no search). */
export function createLogSearch(
  term: Terminal,
  addon: SearchAddon,
  report: (results: SearchResults | null) => void,
  refreshMs = REFRESH_INTERVAL_MS,
): LogSearch {
  let current: LogSearchQuery | null = null;
  const options = (query: LogSearchQuery): ISearchOptions => ({
    caseSensitive: query.caseSensitive,
    regex: query.regex,
    decorations: DECORATIONS,
  });
  const listening: IDisposable = addon.onDidChangeResults((results) => {
    if (current) report({ resultIndex: results.resultIndex, resultCount: results.resultCount });
  });

  // The add-on searches on from the start of the selection for a term it does not remember, so
  // the active match stays while the term grows or the options change. Without a selection it
  // would start at the top of the scrollback: a one-cell selection at the top of the view makes
  // it start where the reader is.
  const findHere = (query: LogSearchQuery) => {
    addon.clearDecorations();
    if (!term.hasSelection()) term.select(0, term.buffer.active.viewportY, 1);
    addon.findNext(query.text, options(query));
  };

  const refresh = throttle(() => {
    if (!current) return;
    const buffer = term.buffer.active;
    const top = buffer.viewportY;
    const following = top >= buffer.baseY;
    findHere(current);
    // The add-on scrolls to an active match out of view; new lines must not move the reader.
    if (following) term.scrollToBottom();
    else if (term.buffer.active.viewportY !== top) term.scrollToLine(top);
  }, refreshMs);

  const end = () => {
    current = null;
    refresh.cancel();
    addon.clearDecorations();
    term.clearSelection();
  };

  return {
    find(query, move) {
      if (query.text === "" || patternError(query)) {
        end();
        report(null);
        return;
      }
      current = query;
      if (move === "here") findHere(query);
      else if (move === "next") addon.findNext(query.text, options(query));
      else addon.findPrevious(query.text, options(query));
    },
    changed() {
      if (current) refresh.call();
    },
    end,
    dispose() {
      refresh.cancel();
      listening.dispose();
    },
  };
}
