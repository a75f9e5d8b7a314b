// The log panel inside an expanded project card: a title line with the service and its command,
// copy, clear and close, and the terminal view of the service's output.

import { Copy, Eraser, X, type LucideIcon } from "lucide-react";
import { motion } from "motion/react";
import { useRef } from "react";
import type { Service } from "../state/types";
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
  const title = `Logs · ${service.name}`;

  return (
    <motion.section
      aria-label={title}
      initial={{ height: 0, opacity: 0 }}
      animate={{ height: "auto", opacity: 1 }}
      exit={{ height: 0, opacity: 0 }}
      transition={{ duration: 0.18 }}
      className="overflow-hidden"
    >
      <div className="flex min-w-0 items-center gap-2 text-xs text-grey-400">
        <span className="shrink-0 font-medium text-grey-200">{title}</span>
        <span className="min-w-0 truncate font-mono text-grey-500">{service.command}</span>
        <div className="ml-auto flex shrink-0 items-center gap-0.5">
          <IconButton icon={Copy} label="Copy logs" tooltip="Copy logs" onClick={() => void view.current?.copy()} />
          <IconButton icon={Eraser} label="Clear logs" tooltip="Clear logs" onClick={() => view.current?.clear()} />
          <IconButton icon={X} label="Close logs" onClick={onClose} />
        </div>
      </div>
      <LogView ref={view} serviceId={service.id} />
    </motion.section>
  );
}
