// The log panel inside an expanded project card: a title line with the service and its command,
// search, save, copy, clear and close, the search bar while searching, and the terminal view of
// the service's output.

import { Copy, Download, Eraser, Search, X, type LucideIcon } from "lucide-react";
import { motion } from "motion/react";
import { useRef, useState, type KeyboardEvent } from "react";
import { useProjectStore } from "../state/projectStore";
import type { Service } from "../state/types";
import { saveLogs } from "./exportLogs";
import { LogSearchBar } from "./LogSearchBar";
import type { SearchResults } from "./logSearch";
import { LogView, type LogViewHandle } from "./LogView";

function IconButton({ icon: Icon, label, tooltip, onClick }: {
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

export function LogPanel({ service, onClose }: { service: Service; onClose: () => void }) {
  const view = useRef<LogViewHandle>(null);
  // 0 while the search bar is closed; each request to search (again) counts on.
  const [searchRequest, setSearchRequest] = useState(0);
  const [results, setResults] = useState<SearchResults | null>(null);
  const title = `Logs · ${service.name}`;

  const openSearch = () => setSearchRequest((n) => n + 1);
  // The project's name as it is when saving; it names the file with the service's.
  const save = () => {
    const { projects } = useProjectStore.getState();
    const project = projects.find((p) => p.services.some((s) => s.id === service.id));
    void saveLogs(project?.name ?? "", service);
  };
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
        <span className="min-w-0 truncate font-mono text-grey-500">{service.command}</span>
        <div className="ml-auto flex shrink-0 items-center gap-0.5">
          <IconButton icon={Search} label="Search logs" tooltip="Search logs (Ctrl+F)" onClick={openSearch} />
          <IconButton icon={Download} label="Save logs" tooltip="Save logs" onClick={save} />
          <IconButton icon={Copy} label="Copy logs" tooltip="Copy logs" onClick={() => void view.current?.copy()} />
          <IconButton icon={Eraser} label="Clear logs" tooltip="Clear logs" onClick={() => view.current?.clear()} />
          <IconButton icon={X} label="Close logs" onClick={onClose} />
        </div>
      </div>
      {searchRequest > 0 && (
        <LogSearchBar
          results={results}
          focusRequest={searchRequest}
          onFind={(query, move) => view.current?.search(query, move)}
          onClose={closeSearch}
        />
      )}
      <LogView ref={view} serviceId={service.id} onSearchResults={setResults} />
    </motion.section>
  );
}
