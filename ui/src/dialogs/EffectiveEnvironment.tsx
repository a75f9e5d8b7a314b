// The environment a service's next start would get, as the core works it out from the stored
// service: every variable with where it comes from, the values a later source replaced struck
// through, and values that look like secrets hidden until asked for.

import { Eye, EyeOff } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorText } from "../host/bridge";
import type { EnvironmentVariable, Service } from "../state/types";

export const EFFECTIVE_HINT = "As the next start would get it, from what is saved";
export const MASK = "••••••";

/** Names whose values are hidden until revealed. */
const SECRET = /KEY|SECRET|TOKEN|PASS|PRIVATE|CREDENTIAL/i;

export type LoadEnvironment = (serviceId: string) => Promise<EnvironmentVariable[]>;

type Answer = { kind: "loading" } | { kind: "failed"; text: string } | { kind: "loaded"; rows: EnvironmentVariable[] };

const CELL = "px-2 py-1 align-top";

export function EffectiveEnvironment({ id, service, load }: { id: string; service: Service; load: LoadEnvironment }) {
  // Keyed by the service asked for, so a newly given one never shows the last one's answer.
  const [answer, setAnswer] = useState<{ for: Service; answer: Answer } | null>(null);
  // Rows shown in the clear, by their place in the answer (a name may repeat there).
  const [revealed, setRevealed] = useState<ReadonlySet<number>>(new Set());

  useEffect(() => {
    let current = true;
    load(service.id).then(
      (rows) => current && setAnswer({ for: service, answer: { kind: "loaded", rows } }),
      (error: unknown) => current && setAnswer({ for: service, answer: { kind: "failed", text: errorText(error) } }),
    );
    return () => {
      current = false;
      setRevealed(new Set());
    };
  }, [service, load]);

  const shown: Answer = answer?.for === service ? answer.answer : { kind: "loading" };
  // Opened at the foot of a tall dialog: brought into view once there is something to see.
  const section = useRef<HTMLElement>(null);
  useEffect(() => {
    if (shown.kind !== "loading") section.current?.scrollIntoView?.({ block: "nearest" });
  }, [shown.kind]);
  const toggle = (index: number) =>
    setRevealed((before) => {
      const after = new Set(before);
      if (!after.delete(index)) after.add(index);
      return after;
    });

  return (
    <section ref={section} id={id} aria-label="Effective environment" className="flex flex-col gap-1.5">
      <p className="text-[11px] text-grey-500">{EFFECTIVE_HINT}</p>
      {shown.kind === "loading" && <p className="text-xs text-grey-500">Loading…</p>}
      {shown.kind === "failed" && (
        <p role="alert" className="rounded-lg border border-rose-500/30 bg-rose-500/10 px-3 py-2 text-xs leading-relaxed text-rose-100">
          {shown.text}
        </p>
      )}
      {shown.kind === "loaded" && shown.rows.length === 0 && <p className="text-xs text-grey-500">No variables</p>}
      {shown.kind === "loaded" && shown.rows.length > 0 && (
        <div className="max-h-64 overflow-auto rounded-lg border border-grey-800 bg-grey-950/60">
          <table className="w-full table-fixed text-left text-xs">
            <thead className="sticky top-0 bg-grey-950 text-[11px] text-grey-500">
              <tr>
                <th scope="col" className={`${CELL} w-[35%] font-medium`}>
                  Name
                </th>
                <th scope="col" className={`${CELL} font-medium`}>
                  Value
                </th>
                <th scope="col" className={`${CELL} w-[22%] font-medium`}>
                  Source
                </th>
              </tr>
            </thead>
            <tbody className="font-mono">
              {shown.rows.map((row, index) => (
                <VariableLine key={index} row={row} revealed={revealed.has(index)} onToggle={() => toggle(index)} />
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function VariableLine({ row, revealed, onToggle }: { row: EnvironmentVariable; revealed: boolean; onToggle: () => void }) {
  const secret = SECRET.test(row.name);
  const value = secret && !revealed ? MASK : row.value;
  // Struck through for the eye, and said for a screen reader, which may not tell a deletion.
  const struck = (text: string) => (row.overridden ? <del className="line-through">{text}</del> : text);
  return (
    <tr className={`border-t border-grey-800 ${row.overridden ? "text-grey-600" : "text-grey-200"}`}>
      <td className={`${CELL} break-all`}>
        {struck(row.name)}
        {row.overridden && <span className="sr-only"> (overridden)</span>}
      </td>
      <td className={CELL}>
        <div className="flex items-start gap-1">
          <span className="min-w-0 flex-1 break-all whitespace-pre-wrap">{struck(value)}</span>
          {secret && (
            <button
              type="button"
              aria-label={`${revealed ? "Hide" : "Reveal"} ${row.name}`}
              title={revealed ? "Hide" : "Reveal"}
              onClick={onToggle}
              className="shrink-0 rounded p-0.5 text-grey-500 hover:bg-grey-800 hover:text-grey-200"
            >
              {revealed ? <EyeOff aria-hidden className="size-3.5" /> : <Eye aria-hidden className="size-3.5" />}
            </button>
          )}
        </div>
      </td>
      <td className={`${CELL} break-all text-grey-500`}>{row.source}</td>
    </tr>
  );
}
