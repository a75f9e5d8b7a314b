// The usage figures of a running service and a project's totals. Each picks its own samples from
// the usage store, so a sample re-renders only the row and the header it belongs to.

import { useShallow } from "zustand/react/shallow";
import type { ServiceUsage } from "../state/types";
import { useUsageStore } from "../state/usageStore";
import { sparklinePoints, usageFigures, usageTooltip, usageTotals } from "./runInfo";

const SPARK_WIDTH = 48;
const SPARK_HEIGHT = 14;

/** The memory of the last two minutes as a line; decoration only, the figures carry the values. */
function Sparkline({ samples }: { samples: readonly ServiceUsage[] }) {
  const points = sparklinePoints(samples, SPARK_WIDTH, SPARK_HEIGHT);
  return (
    <svg
      aria-hidden
      width={SPARK_WIDTH}
      height={SPARK_HEIGHT}
      // A little room around the box, so the stroke is not cut at its top and bottom.
      viewBox={`-1 -1 ${SPARK_WIDTH + 2} ${SPARK_HEIGHT + 2}`}
      className="shrink-0 overflow-visible text-grey-100/60"
    >
      {points && (
        <polyline
          points={points}
          fill="none"
          stroke="currentColor"
          strokeWidth={1.25}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      )}
    </svg>
  );
}

/** "12.5% · 148 MB" with the memory line, once the running service's first sample is in. */
export function ServiceUsageBadge({ serviceId }: { serviceId: string }) {
  const samples = useUsageStore((s) => s.samples[serviceId]);
  const latest = samples?.at(-1);
  if (!samples || !latest) return null;
  const tooltip = usageTooltip(latest);
  return (
    // Too wide for a narrow window: the name and command keep the room there.
    <span role="img" aria-label={tooltip} title={tooltip} className="hidden shrink-0 items-center gap-2 md:flex">
      <Sparkline samples={samples} />
      <span className="font-mono text-[10px] text-grey-400 tabular-nums">
        {usageFigures(latest.cpuPercent, latest.memoryBytes)}
      </span>
    </span>
  );
}

/** A project's running services together, from the latest sample of each; nothing before one. */
export function ProjectUsageTotals({ id, serviceIds }: { id?: string; serviceIds: readonly string[] }) {
  // Shallow-equal numbers: samples that leave the sums as they were do not re-render it.
  const totals = useUsageStore(useShallow((s) => usageTotals(serviceIds.map((serviceId) => s.samples[serviceId]))));
  if (totals.counted === 0) return null;
  const figures = usageFigures(totals.cpuPercent, totals.memoryBytes);
  return (
    <span id={id} title={`Running services together: CPU ${figures}`} className="shrink-0 font-mono text-[10px] text-grey-400 tabular-nums">
      {figures}
    </span>
  );
}
