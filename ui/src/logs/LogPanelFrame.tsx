// What every log panel in a card has around its terminal: the title line with search, save,
// copy, clear and close, the search bar while searching (Ctrl+F opens it from anywhere in the
// panel), and room for a panel's own controls under the title.

import { Copy, Download, Eraser, Search, Trash2, X, type LucideIcon } from "lucide-react";
import { motion } from "motion/react";
import { useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { LogSearchBar } from "./LogSearchBar";
import type { LogSearchQuery, SearchMove, SearchResults } from "./logSearch";

export function IconButton({ icon: Icon, label, tooltip, onClick }: {
  icon: LucideIcon;
  label: string;
  tooltip?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={tooltip}
      onClick={onClick}
      className="rounded p-1 text-grey-500 hover:bg-grey-800 hover:text-grey-200"
    >
      <Icon aria-hidden className="size-3.5" />
    </button>
  );
}

/** What the search bar drives of a log view. */
export interface SearchableLogView {
  search(query: LogSearchQuery, move: SearchMove): void;
  /** Removes the highlights and gives the keyboard back to the terminal. */
  endSearch(): void;
}

export interface LogPanelFrameProps {
  /** The panel's name and the title line's first words. */
  title: string;
  /** Beside the title, cut when there is no room. */
  detail?: ReactNode;
  /** Under the title line. */
  toolbar?: ReactNode;
  view: RefObject<SearchableLogView | null>;
  onSave: () => void;
  onCopy: () => void;
  onClear: () => void;
  /** Empties the log for good (its files too); without it the panel offers no such thing. */
  onClearLog?: () => void;
  onClose: () => void;
  /** The view, given where to report its search counts. */
  children: (onSearchResults: (results: SearchResults | null) => void) => ReactNode;
}

export function LogPanelFrame({
  title,
  detail,
  toolbar,
  view,
  onSave,
  onCopy,
  onClear,
  onClearLog,
  onClose,
  children,
}: LogPanelFrameProps) {
  // 0 while the search bar is closed; each request to search (again) counts on.
  const [searchRequest, setSearchRequest] = useState(0);
  const [results, setResults] = useState<SearchResults | null>(null);

  const openSearch = () => setSearchRequest((n) => n + 1);
  const closeSearch = () => {
    setSearchRequest(0);
    setResults(null);
    view.current?.endSearch();
  };

  // Seen before the terminal sees it: the terminal would take Ctrl+F as input and keep it.
  const onKeyDownCapture = (event: KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "f") {
      event.preventDefault();
      event.stopPropagation();
      openSearch();
    }
  };

  return (
    <motion.section
      aria-label={title}
      initial={{ height: 0, opacity: 0 }}
      animate={{ height: "auto", opacity: 1 }}
      exit={{ height: 0, opacity: 0 }}
      transition={{ duration: 0.18 }}
      onKeyDownCapture={onKeyDownCapture}
      className="overflow-hidden"
    >
      <div className="flex min-w-0 items-center gap-2 text-xs text-grey-400">
        <span className="shrink-0 font-medium text-grey-200">{title}</span>
        {detail}
        <div className="ml-auto flex shrink-0 items-center gap-0.5">
          <IconButton icon={Search} label="Search logs" tooltip="Search logs (Ctrl+F)" onClick={openSearch} />
          <IconButton icon={Download} label="Save logs" tooltip="Save logs" onClick={onSave} />
          <IconButton icon={Copy} label="Copy logs" tooltip="Copy logs" onClick={onCopy} />
          <IconButton icon={Eraser} label="Clear logs" tooltip="Clear logs" onClick={onClear} />
          {onClearLog && (
            <IconButton icon={Trash2} label="Clear log" tooltip="Clear log (deletes its log files)" onClick={onClearLog} />
          )}
          <IconButton icon={X} label="Close logs" onClick={onClose} />
        </div>
      </div>
      {toolbar}
      {searchRequest > 0 && (
        <LogSearchBar
          results={results}
          focusRequest={searchRequest}
          onFind={(query, move) => view.current?.search(query, move)}
          onClose={closeSearch}
        />
      )}
      {children(setResults)}
    </motion.section>
  );
}
