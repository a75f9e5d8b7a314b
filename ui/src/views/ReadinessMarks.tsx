// A row's word marks of readiness ("Ready", "Not ready yet", "Stopped listening") and the way on
// for a service blocked by its dependency.

import { startWithoutDependencies } from "../state/cardHandlers";
import type { Service } from "../state/types";
import type { Mark } from "./readiness";

const pill = "shrink-0 whitespace-nowrap rounded px-1.5 py-0.5 text-[10px] font-medium";

const TONES = {
  ready: "bg-green-400/10 text-green-400",
  pending: "bg-grey-800 text-grey-400",
  lost: "bg-amber-400/10 text-amber-400",
} as const;

/** The mark's word, with what it stands for in its tooltip. */
export function MarkPill({ mark, tone }: { mark: Mark; tone: keyof typeof TONES }) {
  return (
    <span title={mark.tooltip} className={`${pill} ${TONES[tone]}`}>
      {tone === "lost" && <span aria-hidden className="mr-1 inline-block size-1.5 rounded-full bg-amber-400 align-middle" />}
      {mark.text}
    </span>
  );
}

/** Starts a blocked service by itself: its dependencies are neither awaited nor started. */
export function StartAnywayOffer({ service }: { service: Service }) {
  return (
    <button
      type="button"
      title="Start it now, without waiting for its dependencies"
      onClick={() => void startWithoutDependencies(service)}
      className={`${pill} text-grey-400 transition-colors hover:bg-grey-800 hover:text-grey-100`}
    >
      Start anyway
    </button>
  );
}
