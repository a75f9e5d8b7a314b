// The two ways on after the core refused to start a service because its port is taken; shown
// until the service next starts.

import { useState } from "react";
import { freePortAndStart, startAnyway } from "../ports/busyPort";
import type { Service } from "../state/types";
import { useStartRefusals } from "../state/startRefusals";

const offer =
  "shrink-0 whitespace-nowrap rounded px-1.5 py-0.5 text-[10px] font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-40";

export function BusyPortOffers({ service }: { service: Service }) {
  const refusal = useStartRefusals((s) => s.refusals[service.id]);
  // One way at a time: freeing asks and waits, a second click meanwhile would start twice.
  const [working, setWorking] = useState(false);
  if (!refusal || !service.enabled) return null;

  const run = (action: () => Promise<void>) => {
    setWorking(true);
    void action().finally(() => setWorking(false));
  };

  return (
    <div title={refusal.message} className="flex shrink-0 items-center gap-1">
      <button
        type="button"
        disabled={working}
        onClick={() => run(() => freePortAndStart(service, refusal.port))}
        className={`${offer} bg-amber-400/10 text-amber-400 enabled:hover:bg-amber-400/20`}
      >
        Free port and start
      </button>
      <button
        type="button"
        disabled={working}
        onClick={() => run(() => startAnyway(service))}
        className={`${offer} text-grey-400 enabled:hover:bg-grey-800 enabled:hover:text-grey-100`}
      >
        Start anyway
      </button>
    </div>
  );
}
