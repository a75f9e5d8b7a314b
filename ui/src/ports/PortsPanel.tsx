// The ports panel: every TCP listener of the machine, with a way to end the process holding a
// port. It stays mounted while closed, so its list survives until the next opening.

import { LoaderCircle, RefreshCw, Skull } from "lucide-react";
import { useEffect } from "react";
import { Modal } from "../dialogs/Modal";
import type { PortInfo } from "../state/types";
import { useMainViewStore } from "../views/mainViewStore";
import { usePortsStore } from "./portsStore";

export function PortsPanel() {
  const open = useMainViewStore((s) => s.portsOpen);
  const setPortsOpen = useMainViewStore((s) => s.setPortsOpen);
  const ports = usePortsStore((s) => s.ports);
  const loading = usePortsStore((s) => s.loading);
  const refresh = usePortsStore((s) => s.refresh);

  // One listing per opening; the kept rows show meanwhile.
  useEffect(() => {
    if (open) void refresh();
  }, [open, refresh]);

  return (
    <Modal
      open={open}
      onClose={() => setPortsOpen(false)}
      title="Open ports"
      subtitle="TCP listeners on your machine. Kill any process holding a port you need."
      width="xl"
      scaleFrom={0.96}
      truncateSubtitle={false}
      closeTone="panel"
      headerActions={
        <button
          type="button"
          title="Refresh"
          disabled={loading}
          onClick={() => void refresh()}
          className="rounded-md p-1.5 text-grey-400 hover:bg-grey-800 hover:text-grey-100 disabled:pointer-events-none disabled:opacity-50"
        >
          <RefreshCw aria-hidden className={`size-4 ${loading ? "animate-spin" : ""}`} />
        </button>
      }
    >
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
    </Modal>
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
        {/* Keyed "{pid}-{port}": one process may hold several ports, and one port several processes. */}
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
