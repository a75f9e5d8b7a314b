// The run status as a coloured dot with a faint ring; starting and stopping pulse, running breathes.
// Waiting and blocked are fainter shades of starting and crashed: nothing of their own runs yet.

import { motion, type TargetAndTransition } from "motion/react";
import type { ServiceStatus } from "../state/types";

export const STATUS_LABELS: Record<ServiceStatus, string> = {
  idle: "Idle",
  waiting: "Waiting…",
  starting: "Starting…",
  running: "Running",
  stopping: "Stopping…",
  crashed: "Crashed",
  stopped: "Stopped",
  blocked: "Blocked",
};

const LOOKS: Record<ServiceStatus, string> = {
  idle: "bg-grey-600 ring-grey-600/30",
  // Still, unlike starting: a wait for a dependency may last, and a pulse costs repaints all along.
  waiting: "bg-amber-400/50 ring-amber-400/20",
  starting: "bg-amber-400 ring-amber-400/40",
  running: "bg-grey-100 ring-grey-100/30",
  stopping: "bg-amber-400 ring-amber-400/40",
  crashed: "bg-rose-500 ring-rose-500/40",
  stopped: "bg-grey-600 ring-grey-600/30",
  blocked: "bg-rose-500/50 ring-rose-500/25",
};

const AT_REST: TargetAndTransition = { opacity: 1, scale: 1, transition: { duration: 0.2 } };

// Only the moving value repeats; the other one settles once, or it would pulse along.
const PULSE: TargetAndTransition = {
  opacity: 1,
  scale: [1, 0.7, 1],
  transition: { scale: { duration: 0.9, ease: "easeInOut", repeat: Infinity }, opacity: { duration: 0.2 } },
};

const MOTION: Partial<Record<ServiceStatus, TargetAndTransition>> = {
  starting: PULSE,
  stopping: PULSE,
  running: {
    scale: 1,
    opacity: [1, 0.55, 1],
    transition: { opacity: { duration: 2.2, ease: "easeInOut", repeat: Infinity }, scale: { duration: 0.2 } },
  },
};

interface Props {
  id?: string;
  status: ServiceStatus;
  size?: "sm" | "md";
  /** Without one the dot is decoration only. */
  label?: string;
}

export function StatusDot({ id, status, size = "sm", label }: Props) {
  return (
    <motion.span
      id={id}
      {...(label ? { role: "img", "aria-label": label } : { "aria-hidden": true })}
      title={label}
      data-status={status}
      className={`inline-block shrink-0 rounded-full ring-4 ${size === "md" ? "size-3" : "size-2.5"} ${LOOKS[status]}`}
      animate={MOTION[status] ?? AT_REST}
    />
  );
}
