// The ports panel: every TCP listener of the machine, who holds it (a service, Corvel itself)
// and a way to end the process holding a port, or to stop the Corvel service it belongs to. It stays mounted while closed, so its list
// survives until the next opening; the filter starts empty at each opening.

import { LoaderCircle, RefreshCw, Search, Skull } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { hostServices } from "../host/services";
import { Modal } from "../primitives/Modal";
import { useMainViewStore } from "../state/mainViewStore";
import { useProjectStore } from "../state/projectStore";
import type { ServiceInProject } from "../state/projectDerived";
import type { PortInfo } from "../state/types";
import { matchesFilter, OWN_PROCESS_NOTE, portOwner, portService } from "./portOwners";
import { usePortsStore } from "./portsStore";

export function PortsPanel() {
  const open = useMainViewStore((s) => s.portsOpen);
  const setPortsOpen = useMainViewStore((s) => s.setPortsOpen);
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
      <PortsBody />
    </Modal>
  );
}

interface ShownRow {
  row: PortInfo;
  owner: string | null;
  /** The Corvel service whose run holds the port, stopped rather than killed. */
  held: ServiceInProject | null;
}

function PortsBody() {
  const ports = usePortsStore((s) => s.ports);
  const loading = usePortsStore((s) => s.loading);
  const projects = useProjectStore((s) => s.projects);
  const [filter, setFilter] = useState("");
  const host = hostServices().kind;

  const rows = useMemo<ShownRow[]>(
    () =>
      ports.map((row) => ({ row, owner: portOwner(row, projects, host), held: portService(row, projects) })),
    [ports, projects, host],
  );
  const shown = rows.filter(({ row, owner }) => matchesFilter(row, owner, filter));
  const filtering = filter.trim() !== "";

  return (
    <>
      <div className="flex shrink-0 items-center gap-2 border-b border-grey-800 px-5 py-2">
        <Search aria-hidden className="size-3.5 shrink-0 text-grey-500" />
        <input
          type="search"
          aria-label="Filter ports"
          placeholder="Filter ports"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          spellCheck={false}
          autoComplete="off"
          className="min-w-0 flex-1 bg-transparent py-1 text-sm text-grey-100 outline-none placeholder:text-grey-500"
        />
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
        ) : shown.length === 0 ? (
          <p className="py-12 text-center text-sm text-grey-500">No listener matches the filter.</p>
        ) : (
          <PortTable rows={shown} />
        )}
      </div>
      <p className="shrink-0 border-t border-grey-800 bg-grey-950/40 px-5 py-3 text-[11px] text-grey-500">
        <span className="tabular-nums">
          {filtering ? `${shown.length} of ${ports.length} listening` : `${ports.length} listening`}
        </span>{" "}
        · uses <span className="font-mono">lsof -iTCP -sTCP:LISTEN</span>
      </p>
    </>
  );
}

const heading = "sticky top-0 bg-grey-900 px-3 py-2 text-[10px] font-medium tracking-[0.05em] uppercase text-grey-500";

function PortTable({ rows }: { rows: ShownRow[] }) {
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
        {rows.map(({ row, owner, held }) => (
          <PortRow key={`${row.pid}-${row.port}`} row={row} owner={owner} held={held} />
        ))}
      </tbody>
    </table>
  );
}

function PortRow({ row, owner, held }: ShownRow) {
  // Selected per row, so a kill re-renders only the rows of the process concerned.
  const busy = usePortsStore((s) => s.busyPid === row.pid);
  const kill = usePortsStore((s) => s.kill);
  const stopService = usePortsStore((s) => s.stopService);
  // A service already on its way down takes no second stop, as on its own row.
  const stopping = useProjectStore((s) => held !== null && s.states[held.service.id]?.status === "stopping");
  // Corvel's own buttons stay hoverable, so their tooltip can say why they are off.
  const own = row.own === true;
  const off = own ? "disabled:cursor-not-allowed disabled:opacity-40" : "disabled:pointer-events-none disabled:opacity-50";

  return (
    <tr className="border-t border-grey-800/60 hover:bg-grey-800/40">
      <td className="py-2 pr-3 pl-5 font-mono text-grey-100">:{row.port}</td>
      <td className="px-3 py-2 text-grey-300">
        {row.command}
        {owner !== null && <div className="truncate text-[11px] text-grey-500">{owner}</div>}
      </td>
      <td className="px-3 py-2 font-mono text-xs text-grey-500">{row.pid}</td>
      <td className="px-3 py-2 font-mono text-xs text-grey-500">{row.address}</td>
      <td className="py-2 pr-5 pl-3">
        <div className="flex items-center justify-end gap-1">
          {held !== null ? (
            <button
              type="button"
              title="Stop the service and all its processes"
              disabled={busy || stopping}
              onClick={() => void stopService(row, held)}
              className={`rounded-md px-2 py-1 text-xs text-grey-400 enabled:hover:bg-grey-800 enabled:hover:text-grey-100 ${off}`}
            >
              Stop service
            </button>
          ) : (
            <button
              type="button"
              title={own ? OWN_PROCESS_NOTE : "Send SIGTERM (graceful)"}
              disabled={busy || own}
              onClick={() => void kill(row, false)}
              className={`rounded-md px-2 py-1 text-xs text-grey-400 enabled:hover:bg-grey-800 enabled:hover:text-grey-100 ${off}`}
            >
              Kill
            </button>
          )}
          <button
            type="button"
            aria-label="Force-kill (SIGKILL)"
            title={own ? OWN_PROCESS_NOTE : "Force-kill (SIGKILL)"}
            disabled={busy || own}
            onClick={() => void kill(row, true)}
            className={`rounded-md p-1.5 text-grey-500 enabled:hover:bg-rose-500/10 enabled:hover:text-rose-400 ${off}`}
          >
            <Skull aria-hidden className="size-3.5" />
          </button>
        </div>
      </td>
    </tr>
  );
}
