// The log panel's search bar: the field, the count, previous and next, and the two toggles.
// It holds what the reader typed; the finding and the counting are the view's.

import { CaseSensitive, ChevronDown, ChevronUp, Regex, X, type LucideIcon } from "lucide-react";
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { matchCountText, type LogSearchQuery, type SearchMove, type SearchResults } from "./logSearch";

function BarButton({ icon: Icon, label, pressed, onClick }: {
  icon: LucideIcon;
  label: string;
  pressed?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={pressed}
      onClick={onClick}
      className={`rounded p-1 transition-colors hover:bg-grey-800 hover:text-grey-200 ${
        pressed ? "bg-amber-500/15 text-amber-400" : "text-grey-500"
      }`}
    >
      <Icon aria-hidden className="size-3.5" />
    </button>
  );
}

export interface LogSearchBarProps {
  results: SearchResults | null;
  onFind: (query: LogSearchQuery, move: SearchMove) => void;
  onClose: () => void;
  /** Changes each time the reader asks for the bar again while it is open: the field takes the keyboard. */
  focusRequest: number;
}

export function LogSearchBar({ results, onFind, onClose, focusRequest }: LogSearchBarProps) {
  const [query, setQuery] = useState<LogSearchQuery>({ text: "", caseSensitive: false, regex: false });
  const field = useRef<HTMLInputElement>(null);
  const countId = useId();
  const count = matchCountText(query, results);
  const invalid = count === "Invalid pattern";

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, [focusRequest]);

  const change = (next: LogSearchQuery) => {
    setQuery(next);
    onFind(next, "here");
  };
  const move = (to: SearchMove) => {
    if (query.text !== "" && !invalid) onFind(query, to);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      // The bar's own: whatever else listens for Escape must not close anything more.
      event.preventDefault();
      event.stopPropagation();
      onClose();
    } else if (event.key === "Enter" && event.target === field.current) {
      event.preventDefault();
      move(event.shiftKey ? "previous" : "next");
    }
  };

  return (
    <div role="search" onKeyDown={onKeyDown} className="mt-2 flex min-w-0 items-center gap-1 rounded-lg border border-grey-800 bg-grey-950 px-2 py-1 text-xs">
      <input
        ref={field}
        type="search"
        aria-label="Search logs"
        aria-invalid={invalid}
        aria-describedby={countId}
        placeholder="Search logs"
        value={query.text}
        onChange={(e) => change({ ...query, text: e.target.value })}
        spellCheck={false}
        autoComplete="off"
        className="min-w-0 flex-1 bg-transparent px-1 py-0.5 font-mono text-grey-100 outline-none placeholder:text-grey-600 [&::-webkit-search-cancel-button]:hidden"
      />
      <span id={countId} aria-live="polite" className={`shrink-0 px-1 tabular-nums ${invalid ? "text-rose-400" : "text-grey-500"}`}>
        {count}
      </span>
      <BarButton icon={CaseSensitive} label="Match case" pressed={query.caseSensitive} onClick={() => change({ ...query, caseSensitive: !query.caseSensitive })} />
      <BarButton icon={Regex} label="Regular expression" pressed={query.regex} onClick={() => change({ ...query, regex: !query.regex })} />
      <BarButton icon={ChevronUp} label="Previous match" onClick={() => move("previous")} />
      <BarButton icon={ChevronDown} label="Next match" onClick={() => move("next")} />
      <BarButton icon={X} label="Close search" onClick={onClose} />
    </div>
  );
}
