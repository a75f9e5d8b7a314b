// The log panel of a whole project inside its card: the title line with search, save, copy,
// clear and close, a toggle per service to show or hide its lines, and the terminal of all of
// them interleaved.

import { useRef, useState } from "react";
import type { LogSource } from "./allLogs";
import { copyAllLogs, saveAllLogs } from "./allLogsHistory";
import { AllLogsView, type AllLogsViewHandle } from "./AllLogsView";
import { LogPanelFrame } from "./LogPanelFrame";

function ServiceToggles({ sources, hidden, onToggle }: {
  sources: readonly LogSource[];
  hidden: ReadonlySet<string>;
  onToggle: (serviceId: string) => void;
}) {
  return (
    <div role="group" aria-label="Services shown" className="mt-1.5 flex flex-wrap items-center gap-1 text-xs">
      {sources.map((source) => {
        const shown = !hidden.has(source.id);
        return (
          <button
            key={source.id}
            type="button"
            aria-pressed={shown}
            title={shown ? `Hide ${source.name}'s lines` : `Show ${source.name}'s lines`}
            onClick={() => onToggle(source.id)}
            className={`flex items-center gap-1.5 rounded-full border px-2 py-0.5 font-mono transition-colors ${
              shown
                ? "border-grey-700 bg-grey-800/60 text-grey-200 hover:bg-grey-800"
                : "border-grey-800 text-grey-600 line-through hover:text-grey-400"
            }`}
          >
            <span
              aria-hidden
              className="size-2 shrink-0 rounded-full"
              style={{ backgroundColor: source.color, opacity: shown ? 1 : 0.35 }}
            />
            {source.name}
          </button>
        );
      })}
    </div>
  );
}

export interface AllLogsPanelProps {
  projectName: string;
  /** The project's services with the colour each is known by; the same array while they stay. */
  sources: readonly LogSource[];
  onClose: () => void;
}

export function AllLogsPanel({ projectName, sources, onClose }: AllLogsPanelProps) {
  const view = useRef<AllLogsViewHandle>(null);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  // Copy and Save take what the reader chose to see.
  const shown = sources.filter((source) => !hidden.has(source.id));

  const toggle = (serviceId: string) =>
    setHidden((before) => {
      const next = new Set(before);
      if (!next.delete(serviceId)) next.add(serviceId);
      return next;
    });

  return (
    <LogPanelFrame
      title={`All logs · ${projectName}`}
      toolbar={<ServiceToggles sources={sources} hidden={hidden} onToggle={toggle} />}
      view={view}
      onSave={() => void saveAllLogs(projectName, shown)}
      onCopy={() => void copyAllLogs(shown)}
      onClear={() => view.current?.clear()}
      onClose={onClose}
    >
      {(onSearchResults) => <AllLogsView ref={view} sources={sources} hidden={hidden} onSearchResults={onSearchResults} />}
    </LogPanelFrame>
  );
}
