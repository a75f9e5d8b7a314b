// A service row's ports: the configured one (an address to open while the service runs, with a
// mark telling whether the service listens there yet), every other port it listens on, and the
// offer to keep the one port it really uses. A service that listened and stopped has the row's
// amber mark instead of "Not listening yet".

import { ExternalLink } from "lucide-react";
import { adoptListeningPort, openServiceAddress } from "../state/cardHandlers";
import { serviceAddress } from "../state/projectDerived";
import type { Service, ServiceState } from "../state/types";
import { listeningPorts, portToAdopt } from "./runInfo";

const chip = "shrink-0 rounded bg-grey-800 px-1.5 py-0.5 font-mono text-[10px] text-grey-400";

function OpenPortChip({ port }: { port: number }) {
  return (
    <button
      type="button"
      title={`Open ${serviceAddress(port)}`}
      aria-label={`Open localhost:${port}`}
      onClick={() => void openServiceAddress(port)}
      className={`group/port flex items-center gap-1 transition-colors hover:bg-white/10 hover:text-grey-100 ${chip}`}
    >
      :{port}
      <ExternalLink aria-hidden className="hidden size-2.5 group-hover/port:block" />
    </button>
  );
}

function ListeningMark({ port, listening }: { port: number; listening: boolean }) {
  const tooltip = listening ? `Listening on :${port}` : "Not listening yet";
  return (
    <span
      role="img"
      aria-label={tooltip}
      title={tooltip}
      className={`size-1.5 shrink-0 rounded-full ${listening ? "bg-green-400" : "bg-grey-600"}`}
    />
  );
}

export function PortChips({ service, state }: { service: Service; state: ServiceState | undefined }) {
  const running = state?.status === "running";
  const ports = listeningPorts(state);
  const configured = service.port;
  const others = ports.filter((port) => port !== configured);
  const adopt = portToAdopt(service, state);
  if (configured === undefined && others.length === 0) return null;

  return (
    <div className="flex shrink-0 items-center gap-1.5">
      {configured !== undefined &&
        (running ? (
          <span className="flex items-center gap-1">
            <OpenPortChip port={configured} />
            {(ports.includes(configured) || state?.unreadySince === undefined) && (
              <ListeningMark port={configured} listening={ports.includes(configured)} />
            )}
          </span>
        ) : (
          <button type="button" disabled title={`Port :${configured}`} aria-label={`Port ${configured}`} className={chip}>
            :{configured}
          </button>
        ))}
      {others.map((port) => (
        <OpenPortChip key={port} port={port} />
      ))}
      {adopt !== null && (
        <button
          type="button"
          title={`Store :${adopt} as this service's port`}
          onClick={() => void adoptListeningPort(service, adopt)}
          className="shrink-0 rounded px-1.5 py-0.5 text-[10px] font-medium text-green-400 transition-colors hover:bg-green-400/10"
        >
          Use :{adopt}
        </button>
      )}
    </div>
  );
}
