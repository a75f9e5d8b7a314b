// One service of a project: status, stack, name and command (and what it starts after), ports,
// readiness, usage, uptime (or the restart countdown, a spinner while it stops, what it waits for
// or why it is blocked), the ways on after a refused or blocked start, and its buttons.

import { Eye, LoaderCircle, Pencil, Play, Square, Trash2 } from "lucide-react";
import { memo, useEffect, useState } from "react";
import { formatUptime, statusOf } from "../state/projectDerived";
import { isActive, isRestartPending, type RunState, type Service, type ServiceState } from "../state/types";
import { BusyPortOffers } from "./BusyPortOffers";
import { PortChips } from "./PortChips";
import { afterText, dependencyStatusText, readinessMark, unreadyMark } from "./readiness";
import { MarkPill, StartAnywayOffer } from "./ReadinessMarks";
import { crashTooltip, restartCountdown } from "./runInfo";
import { stackStyleFor } from "./stackStyle";
import { STATUS_LABELS, StatusDot } from "./StatusDot";
import { ServiceUsageBadge } from "./UsageViews";

interface Props {
  service: Service;
  state: RunState | undefined;
  /** The project's service names by id, to name dependencies. */
  names?: Readonly<Record<string, string>>;
  /** Another service of the project depends on this one. */
  dependedOn?: boolean;
  /** True while this service's log panel is open in the card. */
  logsShown?: boolean;
  onToggle: (service: Service, start: boolean) => void;
  onViewLogs: (service: Service) => void;
  onDelete: (service: Service) => void;
  onEdit: (service: Service) => void;
}

/**
 * The uptime of a running service, or the countdown of a waiting restart: recomputed every second
 * by one timer while there is one to show, "" otherwise.
 */
function useClockText(state: ServiceState | undefined): string {
  const [now, setNow] = useState(() => Date.now());
  const pending = isRestartPending(state);
  const startedAt = state?.status === "running" ? state.startedAt : undefined;
  // A new restart time or start time restarts the timer, so the first tick reads the new one.
  const counting = pending ? `restart ${state!.restartAt}` : startedAt !== undefined ? `run ${startedAt}` : null;
  useEffect(() => {
    if (counting === null) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [counting]);
  if (pending) return restartCountdown(state!, now);
  return startedAt !== undefined ? formatUptime(startedAt, now) : "";
}

const NO_NAMES: Readonly<Record<string, string>> = {};

const iconButton =
  "flex size-7 shrink-0 items-center justify-center rounded-md transition-colors disabled:cursor-not-allowed disabled:opacity-40";

function ServiceRowView({
  service,
  state,
  names = NO_NAMES,
  dependedOn = false,
  logsShown = false,
  onToggle,
  onViewLogs,
  onDelete,
  onEdit,
}: Props) {
  const status = statusOf(state);
  const label = STATUS_LABELS[status];
  const running = status === "running";
  const pending = isRestartPending(state);
  // A waiting restart is stopped like a run: the button cancels it.
  const active = isActive(state);
  // The stop is under way: neither another stop nor a start until the core says the run ended.
  const stopping = status === "stopping";
  const showsStop = active || stopping;
  const clockText = useClockText(state);
  const stack = stackStyleFor(`${service.name} ${service.command}`);
  const StackIcon = stack.icon;
  // How the last run ended, and whether the core gave up restarting it, for a row that says
  // "Crashed"; the buttons keep their own tooltips.
  const reason = crashTooltip(state);
  const after = afterText(service, names);
  const ready = readinessMark(service, state, dependedOn);
  const unready = unreadyMark(service, state);
  const dependencyText = dependencyStatusText(state, names);

  return (
    <li
      aria-label={service.name}
      title={reason}
      className={`flex items-center gap-3 rounded-lg px-3 py-2 transition-colors ${
        service.enabled ? "hover:bg-grey-800/40" : "opacity-50"
      }`}
    >
      <StatusDot status={status} label={label} />
      <StackIcon aria-hidden className="size-3.5 shrink-0" style={{ color: stack.color }} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm font-medium text-grey-100">{service.name}</div>
        <div className="truncate font-mono text-xs text-grey-400">{service.command}</div>
        {after !== null && <div className="truncate text-[11px] text-grey-500">{after}</div>}
      </div>

      <PortChips service={service} state={state} />
      {unready && <MarkPill mark={unready} tone="lost" />}

      {running && <ServiceUsageBadge serviceId={service.id} />}

      <BusyPortOffers service={service} />
      {status === "blocked" && service.enabled && <StartAnywayOffer service={service} />}
      {ready && <MarkPill mark={ready} tone={ready.ready ? "ready" : "pending"} />}

      {/* As wide as the longest uptime; a restart countdown takes the room it needs. */}
      <div className="hidden min-w-24 shrink-0 whitespace-nowrap text-right text-xs text-grey-500 sm:block">
        {pending ? (
          <span className="text-amber-400 tabular-nums">{clockText}</span>
        ) : stopping ? (
          <span className="inline-flex items-center gap-1.5 text-amber-400">
            <LoaderCircle aria-hidden className="size-3 animate-spin [animation-duration:1s]" />
            {label}
          </span>
        ) : running && clockText !== "" ? (
          <span className="font-mono text-grey-300 tabular-nums">{clockText}</span>
        ) : dependencyText !== null ? (
          // A blocking reason may be long: cut, and whole in the tooltip.
          <span title={dependencyText} className={`block max-w-56 truncate ${status === "blocked" ? "text-rose-400" : ""}`}>
            {dependencyText}
          </span>
        ) : (
          label
        )}
      </div>

      <div className="flex shrink-0 items-center gap-0.5">
        <button
          type="button"
          aria-label="Edit service"
          title="Edit service"
          onClick={() => onEdit(service)}
          className={`${iconButton} text-grey-500 hover:bg-grey-800 hover:text-grey-100`}
        >
          <Pencil aria-hidden className="size-3.5" />
        </button>
        <button
          type="button"
          aria-label="Delete service"
          title="Delete service"
          onClick={() => onDelete(service)}
          className={`${iconButton} text-grey-500 hover:bg-rose-500/10 hover:text-rose-400`}
        >
          <Trash2 aria-hidden className="size-3.5" />
        </button>
        <button
          type="button"
          aria-label="View logs"
          title="View logs"
          aria-pressed={logsShown}
          onClick={() => onViewLogs(service)}
          className={`${iconButton} text-grey-400 hover:bg-grey-800 hover:text-grey-100 ${logsShown ? "bg-grey-800 text-grey-100" : ""}`}
        >
          <Eye aria-hidden className="size-3.5" />
        </button>
        <button
          type="button"
          aria-label={showsStop ? "Stop service" : "Start service"}
          title={stopping ? label : showsStop ? "Stop" : "Start"}
          disabled={!service.enabled || stopping}
          onClick={() => onToggle(service, !active)}
          className={`${iconButton} ${showsStop ? "text-rose-400" : "text-grey-100"} enabled:hover:bg-grey-800`}
        >
          {showsStop ? (
            <Square aria-hidden className="size-3.5" fill="currentColor" />
          ) : (
            <Play aria-hidden className="size-3.5" fill="currentColor" />
          )}
        </button>
      </div>
    </li>
  );
}

/** Re-renders only when its own service, state or selection changes. */
export const ServiceRow = memo(ServiceRowView);
