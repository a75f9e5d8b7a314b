// The edit dialog's Environment group: the service's own variables, the env files loaded at each
// start, and the environment its next start would get from what is saved.

import { ChevronDown, Plus, X } from "lucide-react";
import { useId, useRef, useState } from "react";
import type { Service } from "../state/types";
import { EffectiveEnvironment, type LoadEnvironment } from "./EffectiveEnvironment";
import { newRowKey, rowProblems, type FileRow, type RowProblem, type VariableRow } from "./envRows";

const LABEL = "text-xs font-medium text-grey-300";
const SUBLABEL = "text-[11px] text-grey-500";
const ROW_FIELD =
  "min-w-0 rounded-lg border border-grey-700 bg-grey-950 px-2.5 py-1.5 font-mono text-xs text-grey-100 outline-none placeholder:text-grey-600 focus:border-grey-500 aria-invalid:border-rose-500/70";
const SMALL_BUTTON =
  "flex items-center gap-1.5 rounded-md px-2 py-1 text-xs text-grey-400 hover:bg-grey-800 hover:text-grey-100";
const REMOVE_BUTTON = "shrink-0 rounded-md p-1.5 text-grey-500 hover:bg-grey-800 hover:text-grey-200";
// Typed names and paths are not words: no spelling marks, no capital put in by the keyboard.
const CODE_INPUT = { spellCheck: false, autoCapitalize: "off", autoCorrect: "off", autoComplete: "off" } as const;

export interface EnvironmentSectionProps {
  /** The service as stored: what the effective environment is worked out from. */
  service: Service;
  variables: VariableRow[];
  files: FileRow[];
  onVariables: (rows: VariableRow[]) => void;
  onFiles: (rows: FileRow[]) => void;
  loadEnvironment: LoadEnvironment;
}

export function EnvironmentSection({ service, variables, files, onVariables, onFiles, loadEnvironment }: EnvironmentSectionProps) {
  const ids = { variables: useId(), files: useId(), effective: useId() };
  const [showEffective, setShowEffective] = useState(false);
  // The row the last Add made, which takes the focus as it appears.
  const [added, setAdded] = useState<number | null>(null);
  const addVariableRef = useRef<HTMLButtonElement>(null);
  const addFileRef = useRef<HTMLButtonElement>(null);
  const problems = rowProblems(variables);

  const addVariable = () => {
    const key = newRowKey();
    setAdded(key);
    onVariables([...variables, { key, name: "", value: "" }]);
  };
  const addFile = (path: string) => {
    const key = newRowKey();
    // The one-click ".env" is done; a blank row waits to be typed in.
    setAdded(path === "" ? key : null);
    onFiles([...files, { key, path }]);
  };

  return (
    <fieldset className="flex flex-col gap-3">
      <legend className={`${LABEL} mb-1.5`}>Environment</legend>

      <div className="flex flex-col gap-1.5">
        <p id={ids.variables} className={SUBLABEL}>
          Variables
        </p>
        {variables.length > 0 && (
          <ul aria-labelledby={ids.variables} className="flex flex-col gap-1.5">
            {variables.map((row, i) => (
              <VariableLine
                key={row.key}
                row={row}
                number={i + 1}
                problem={problems[i] ?? null}
                focus={row.key === added}
                onChange={(change) => onVariables(variables.map((r) => (r.key === row.key ? { ...r, ...change } : r)))}
                onRemove={() => {
                  onVariables(variables.filter((r) => r.key !== row.key));
                  addVariableRef.current?.focus();
                }}
              />
            ))}
          </ul>
        )}
        <div>
          <button ref={addVariableRef} type="button" onClick={addVariable} className={SMALL_BUTTON}>
            <Plus aria-hidden className="size-3.5" />
            Add variable
          </button>
        </div>
      </div>

      <div className="flex flex-col gap-1.5">
        <p className={SUBLABEL}>
          <span id={ids.files}>Env files</span>{" "}
          <span className="text-grey-600">(loaded in order; the variables above win)</span>
        </p>
        {files.length > 0 && (
          <ul aria-labelledby={ids.files} className="flex flex-col gap-1.5">
            {files.map((row, i) => (
              <li key={row.key} className="flex items-center gap-1.5">
                <input
                  type="text"
                  aria-label={`Env file ${i + 1}`}
                  placeholder=".env"
                  autoFocus={row.key === added}
                  value={row.path}
                  onChange={(e) => onFiles(files.map((r) => (r.key === row.key ? { ...r, path: e.target.value } : r)))}
                  {...CODE_INPUT}
                  className={`${ROW_FIELD} flex-1`}
                />
                <button
                  type="button"
                  aria-label={`Remove env file ${i + 1}`}
                  title="Remove"
                  onClick={() => {
                    onFiles(files.filter((r) => r.key !== row.key));
                    addFileRef.current?.focus();
                  }}
                  className={REMOVE_BUTTON}
                >
                  <X aria-hidden className="size-3.5" />
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="flex gap-1">
          <button ref={addFileRef} type="button" onClick={() => addFile("")} className={SMALL_BUTTON}>
            <Plus aria-hidden className="size-3.5" />
            Add env file
          </button>
          {files.length === 0 && (
            <button type="button" onClick={() => addFile(".env")} className={SMALL_BUTTON}>
              Load .env
            </button>
          )}
        </div>
      </div>

      <div className="flex flex-col gap-1.5">
        <div>
          <button
            type="button"
            aria-expanded={showEffective}
            aria-controls={showEffective ? ids.effective : undefined}
            onClick={() => setShowEffective((shown) => !shown)}
            className={SMALL_BUTTON}
          >
            <ChevronDown aria-hidden className={`size-3.5 transition-transform ${showEffective ? "" : "-rotate-90"}`} />
            Show effective environment
          </button>
        </div>
        {showEffective && <EffectiveEnvironment id={ids.effective} service={service} load={loadEnvironment} />}
      </div>
    </fieldset>
  );
}

function VariableLine({
  row,
  number,
  problem,
  focus,
  onChange,
  onRemove,
}: {
  row: VariableRow;
  number: number;
  problem: RowProblem | null;
  focus: boolean;
  onChange: (change: Partial<VariableRow>) => void;
  onRemove: () => void;
}) {
  const problemId = useId();
  return (
    <li className="flex flex-col gap-1">
      <div className="flex items-center gap-1.5">
        <input
          type="text"
          aria-label={`Variable name ${number}`}
          aria-invalid={problem !== null}
          aria-describedby={problem !== null ? problemId : undefined}
          placeholder="NAME"
          autoFocus={focus}
          value={row.name}
          onChange={(e) => onChange({ name: e.target.value })}
          {...CODE_INPUT}
          className={`${ROW_FIELD} w-2/5`}
        />
        <span aria-hidden className="text-xs text-grey-600">
          =
        </span>
        <input
          type="text"
          aria-label={`Variable value ${number}`}
          placeholder="value"
          value={row.value}
          onChange={(e) => onChange({ value: e.target.value })}
          {...CODE_INPUT}
          className={`${ROW_FIELD} flex-1`}
        />
        <button type="button" aria-label={`Remove variable ${number}`} title="Remove" onClick={onRemove} className={REMOVE_BUTTON}>
          <X aria-hidden className="size-3.5" />
        </button>
      </div>
      {problem !== null && (
        <p id={problemId} className="text-[11px] text-rose-300">
          {problem}
        </p>
      )}
    </li>
  );
}
