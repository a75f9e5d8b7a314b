// The ports panel: every TCP listener of the machine, with a way to end the process holding a
// port. It stays mounted while closed, so its list survives until the next opening.

import { LoaderCircle, RefreshCw, Skull, X } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useEffect, useId, useRef } from "react";
import type { PortInfo } from "../state/types";
import { useMainViewStore } from "../views/mainViewStore";
import { usePortsStore } from "./portsStore";

export function PortsPanel() {
  const open = useMainViewStore((s) => s.portsOpen);
  const setPortsOpen = useMainViewStore((s) => s.setPortsOpen);
  const refresh = usePortsStore((s) => s.refresh);

  // One listing per opening; the kept rows show meanwhile.
  useEffect(() => {
    if (open) void refresh();
  }, [open, refresh]);

  useEffect(() => {
    if (!open) return;
    // Bubble phase on the window: a dialog stacked above the panel that handles Escape itself
    // (the in-page confirmation) stops it before it gets here.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setPortsOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, setPortsOpen]);

  return (
    <AnimatePresence>
      {open && (
        <motion.div
          key="ports-backdrop"
          className="fixed inset-0 z-40 flex items-center justify-center bg-black/60 p-4 backdrop-blur-[8px]"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.3 }}
        >
          <Panel onClose={() => setPortsOpen(false)} />
        </motion.div>
      )}
    </AnimatePresence>
  );
}

function Panel({ onClose }: { onClose: () => void }) {
  const titleId = useId();
  const descriptionId = useId();
  const panelRef = useRef<HTMLDivElement>(null);
  const ports = usePortsStore((s) => s.ports);
  const loading = usePortsStore((s) => s.loading);
  const refresh = usePortsStore((s) => s.refresh);

  useEffect(() => {
    // Keyboard users land inside the panel and go back where they were when it closes.
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panelRef.current?.focus();
    return () => before?.focus();
  }, []);

  return (
    <motion.div
      ref={panelRef}
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      aria-describedby={descriptionId}
      tabIndex={-1}
      className="flex max-h-[80vh] w-full max-w-[42rem] flex-col overflow-hidden rounded-xl border border-grey-800 bg-grey-900 shadow-[0_25px_50px_-12px_rgb(0_0_0/0.25)] outline-none"
      initial={{ opacity: 0, scale: 0.96 }}
      animate={{ opacity: 1, scale: 1 }}
      exit={{ opacity: 0, scale: 0.96 }}
      transition={{ duration: 0.15 }}
    >
      <div className="flex shrink-0 items-start justify-between gap-4 border-b border-grey-800 px-5 py-4">
        <div className="min-w-0">
          <h2 id={titleId} className="text-base font-semibold text-grey-100">
            Open ports
          </h2>
          <p id={descriptionId} className="mt-0.5 text-xs text-grey-500">
            TCP listeners on your machine. Kill any process holding a port you need.
          </p>
        </div>
        <div className="flex shrink-0 items-center gap-1">
          <button
            type="button"
            title="Refresh"
            disabled={loading}
            onClick={() => void refresh()}
            className="rounded-md p-1.5 text-grey-400 hover:bg-grey-800 hover:text-grey-100 disabled:pointer-events-none disabled:opacity-50"
          >
            <RefreshCw aria-hidden className={`size-4 ${loading ? "animate-spin" : ""}`} />
          </button>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="rounded-md p-1.5 text-grey-400 hover:bg-grey-800 hover:text-grey-100"
          >
            <X aria-hidden className="size-4" />
          </button>
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto">
        {ports.length === 0 ? (
          loading ? (
            <div className="flex flex-col items-center gap-2 py-12 text-sm text-grey-500">
              <LoaderCircle aria-hidden className="size-5 animate-spin" />
              Listing ports…
            </div>
          ) : (
            <p className="py-12 text-center text-sm text-grey-500">No TCP listeners found.</p>
          )
        ) : (
          <PortTable ports={ports} />
        )}
      </div>

      <p className="shrink-0 border-t border-grey-800 bg-grey-950/40 px-5 py-3 text-[11px] text-grey-500">
        <span className="font-mono">{ports.length}</span> listening · uses{" "}
        <span className="font-mono">lsof -iTCP -sTCP:LISTEN</span>
      </p>
    </motion.div>
  );
}

const heading = "sticky top-0 bg-grey-900 px-3 py-2 text-[10px] font-medium tracking-[0.05em] uppercase text-grey-500";

function PortTable({ ports }: { ports: PortInfo[] }) {
  return (
    <table className="w-full text-sm">
      <thead>
        <tr>
          <th scope="col" className={`${heading} pl-5 text-left`}>
            Port
          </th>
          <th scope="col" className={`${heading} text-left`}>
            Process
          </th>
          <th scope="col" className={`${heading} text-left`}>
            PID
          </th>
          <th scope="col" className={`${heading} text-left`}>
            Address
          </th>
          <th scope="col" className={`${heading} pr-5 text-right`}>
            Action
          </th>
        </tr>
      </thead>
      <tbody>
        {ports.map((row) => (
          <PortRow key={`${row.pid}-${row.port}`} row={row} />
        ))}
      </tbody>
    </table>
  );
}

function PortRow({ row }: { row: PortInfo }) {
  // Selected per row, so a kill re-renders only the rows of the process concerned.
  const busy = usePortsStore((s) => s.busyPid === row.pid);
  const kill = usePortsStore((s) => s.kill);

  return (
    <tr className="border-t border-grey-800/60 hover:bg-grey-800/40">
      <td className="py-2 pr-3 pl-5 font-mono text-grey-100">:{row.port}</td>
      <td className="px-3 py-2 text-grey-300">{row.command}</td>
      <td className="px-3 py-2 font-mono text-xs text-grey-500">{row.pid}</td>
      <td className="px-3 py-2 font-mono text-xs text-grey-500">{row.address}</td>
      <td className="py-2 pr-5 pl-3">
        <div className="flex items-center justify-end gap-1">
          <button
            type="button"
            title="Send SIGTERM (graceful)"
            disabled={busy}
            onClick={() => void kill(row, false)}
            className="rounded-md px-2 py-1 text-xs text-grey-400 hover:bg-grey-800 hover:text-grey-100 disabled:pointer-events-none disabled:opacity-50"
          >
            Kill
          </button>
          <button
            type="button"
            title="Force-kill (SIGKILL)"
            disabled={busy}
            onClick={() => void kill(row, true)}
            className="rounded-md p-1.5 text-grey-500 hover:bg-rose-500/10 hover:text-rose-400 disabled:pointer-events-none disabled:opacity-50"
          >
            <Skull aria-hidden className="size-3.5" />
          </button>
        </div>
      </td>
    </tr>
  );
}
