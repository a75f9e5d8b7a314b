// Changing a service's name, command, port, enabled flag, restart policy, crash notifications, the
// services it starts after, when it counts as ready and its environment. Open while the main view
// holds an edit target; saving sends the target's project back with the one service replaced,
// and a refusal keeps the dialog open.

import { ChevronDown, Lightbulb, TriangleAlert } from "lucide-react";
import { useId, useRef, useState, type RefObject } from "react";
import { Modal, ModalActions, ModalBody, WarningNotice } from "../primitives/Modal";
import { errorText } from "../host/bridge";
import { backendClient } from "../state/backendClient";
import { storeEditedService } from "../state/cardHandlers";
import { useMainViewStore } from "../state/mainViewStore";
import { useProjectStore } from "../state/projectStore";
import { isStartedOrRunning, type ReadyCheck, type Service } from "../state/types";
import type { LoadEnvironment } from "./EffectiveEnvironment";
import { EnvironmentSection } from "./EnvironmentSection";
import { envFilesOf, envOf, fileRowsOf, rowProblems, variableRowsOf, type FileRow, type VariableRow } from "./envRows";
import { readPort } from "./portInput";

export const RUNNING_NOTICE = "This service is currently running. Changes apply the next time you start it.";

export interface ServiceEditDialogViewProps {
  service: Service | null;
  /** The services of its project (itself among them): those it may start after. */
  projectServices: readonly Service[];
  /** Follows the service's live state while the dialog is open. */
  isRunning: boolean;
  onClose: () => void;
  /** Stores the changed service; rejects with the core's refusal, which the dialog shows. */
  onSave: (service: Service) => Promise<void>;
  /** The environment the stored service's next start would get. */
  loadEnvironment: LoadEnvironment;
}

/** The dialog fed by the main view's edit target and the service's live state. */
export function ServiceEditDialog() {
  const target = useMainViewStore((s) => s.editTarget);
  const serviceId = target?.service.id;
  // A crashed service waiting for its restart runs nothing now: no notice for it.
  const isRunning = useProjectStore((s) => (serviceId ? isStartedOrRunning(s.states[serviceId]) : false));

  return (
    <ServiceEditDialogView
      service={target?.service ?? null}
      projectServices={target?.project.services ?? NO_SERVICES}
      isRunning={isRunning}
      onClose={() => {
        // A save that ends after another service was opened for editing must not close that one.
        const view = useMainViewStore.getState();
        if (view.editTarget === target) view.setEditTarget(null);
      }}
      onSave={(service) => (target ? storeEditedService(target, service) : Promise.resolve())}
      loadEnvironment={backendClient.getServiceEnvironment}
    />
  );
}

const NO_SERVICES: readonly Service[] = [];

type ReadyChoice = "own-port" | "port" | "log-line" | "http" | "started" | "completed";

const READY_CHOICES: [ReadyChoice, string][] = [
  ["own-port", "Listening on its port"],
  ["port", "Listening on port…"],
  ["log-line", "A log line matches…"],
  ["http", "An HTTP check passes…"],
  ["started", "Started"],
  ["completed", "Finished successfully"],
];

function choiceOf(check: ReadyCheck): ReadyChoice {
  if (check.kind === "listening") return check.port === undefined ? "own-port" : "port";
  return check.kind;
}

/** What an absent check stands for: listening on its port when it has one, else started. */
const defaultCheck = (hasPort: boolean): ReadyCheck => (hasPort ? { kind: "listening" } : { kind: "started" });

interface Fields {
  name: string;
  command: string;
  port: string;
  enabled: boolean;
  restartOnCrash: boolean;
  notifyOnCrash: boolean;
  /** Ids it starts after: the stored order, newly ticked ones added at the end. */
  dependsOn: string[];
  /** Null while the store has no check and none was picked: the select then follows the port field. */
  ready: ReadyChoice | null;
  readyPort: string;
  readyPattern: string;
  readyPath: string;
  variables: VariableRow[];
  envFiles: FileRow[];
}

const fieldsOf = (service: Service): Fields => {
  const check = service.readyWhen;
  return {
    name: service.name,
    command: service.command,
    port: service.port === undefined ? "" : String(service.port),
    enabled: service.enabled,
    restartOnCrash: service.restart === "on-crash",
    notifyOnCrash: service.notify !== false,
    dependsOn: service.dependsOn ?? [],
    ready: check ? choiceOf(check) : null,
    readyPort: check?.kind === "listening" && check.port !== undefined ? String(check.port) : "",
    readyPattern: check?.kind === "log-line" ? check.pattern : "",
    readyPath: check?.kind === "http" ? check.path : "",
    variables: variableRowsOf(service.env),
    envFiles: fileRowsOf(service.envFiles),
  };
};

/** The choice the select shows. */
const shownChoice = (fields: Fields): ReadyChoice => fields.ready ?? (fields.port.trim() !== "" ? "own-port" : "started");

/** The field a choice needs filled: the port to wait for, the pattern or the path. */
function blankReadyField(fields: Fields): boolean {
  switch (shownChoice(fields)) {
    case "port":
      return fields.readyPort.trim() === "";
    case "log-line":
      return fields.readyPattern.trim() === "";
    case "http":
      return fields.readyPath.trim() === "";
    default:
      return false;
  }
}

/** The check the fields ask for; null when the port to wait for cannot be read. */
function checkOf(fields: Fields): ReadyCheck | null {
  switch (shownChoice(fields)) {
    case "own-port":
      return { kind: "listening" };
    case "port": {
      const reading = readPort(fields.readyPort);
      return reading.kind === "port" ? { kind: "listening", port: reading.port } : null;
    }
    case "log-line":
      return { kind: "log-line", pattern: fields.readyPattern };
    case "http": {
      const path = fields.readyPath.trim();
      return { kind: "http", path: path.startsWith("/") ? path : `/${path}` };
    }
    case "started":
      return { kind: "started" };
    case "completed":
      return { kind: "completed" };
  }
}

/**
 * The readyWhen key to save: a store without one stays without it while the check is the one
 * its absence stands for, so an untouched store is unchanged.
 */
function readyOf(service: Service, check: ReadyCheck, hasPort: boolean): Pick<Service, "readyWhen"> {
  const same = (a: ReadyCheck, b: ReadyCheck) => JSON.stringify(a) === JSON.stringify(b);
  if (service.readyWhen === undefined && same(check, defaultCheck(hasPort))) return {};
  return { readyWhen: check };
}

/** The restart key to save: absent stays absent unless asked for, so an untouched store is unchanged. */
function restartOf(service: Service, restartOnCrash: boolean): Pick<Service, "restart"> {
  if (restartOnCrash) return { restart: "on-crash" };
  return service.restart === undefined ? {} : { restart: "never" };
}

/** The notify key to save: only a refusal is stored, so a service left notifying keeps no key. */
const notifyOf = (notifyOnCrash: boolean): Pick<Service, "notify"> => (notifyOnCrash ? {} : { notify: false });

const LABEL = "text-xs font-medium text-grey-300";
const FIELD =
  "w-full rounded-lg border border-grey-700 bg-grey-950 px-3 py-2 text-sm text-grey-100 outline-none placeholder:text-grey-600 focus:border-grey-500";
const CHIP = "rounded bg-grey-800 px-1 py-px font-mono text-grey-300";

export function ServiceEditDialogView({
  service,
  projectServices,
  isRunning,
  onClose,
  onSave,
  loadEnvironment,
}: ServiceEditDialogViewProps) {
  const ids = {
    name: useId(),
    command: useId(),
    port: useId(),
    restart: useId(),
    ready: useId(),
    readyField: useId(),
  };
  const portRef = useRef<HTMLInputElement>(null);
  const readyPortRef = useRef<HTMLInputElement>(null);
  const [fields, setFields] = useState<Fields | null>(() => (service ? fieldsOf(service) : null));
  const [saving, setSaving] = useState(false);
  // The core's refusal of the last save, shown until the next one.
  const [refusal, setRefusal] = useState<string | null>(null);
  // A save that settles after another service was given must not end that one's saving.
  const current = useRef(service);
  current.current = service;
  // Each service given starts from its own values (set while rendering: no frame shows stale ones).
  const [seen, setSeen] = useState(service);
  if (seen !== service) {
    setSeen(service);
    if (service) {
      setFields(fieldsOf(service));
      setSaving(false);
      setRefusal(null);
    }
  }

  const set = (change: Partial<Fields>) => setFields((f) => (f ? { ...f, ...change } : f));
  const name = fields?.name.trim() ?? "";
  const command = fields?.command.trim() ?? "";
  const others = service ? projectServices.filter((s) => s.id !== service.id) : [];
  const readyBlank = fields ? blankReadyField(fields) : false;
  // A row marked with a problem (a bad or repeated name) holds the save until it is put right.
  const variablesWrong = fields ? rowProblems(fields.variables).some((problem) => problem !== null) : false;

  const submit = async () => {
    if (!service || !fields || saving) return;
    if (!name || !command || readyBlank || variablesWrong) return;
    // A number field that holds text it cannot parse reports an empty value: that is no blank.
    const unreadable = portRef.current?.validity.badInput ?? false;
    const reading = unreadable ? ({ kind: "refused" } as const) : readPort(fields.port);
    if (reading.kind === "refused") return;
    const check = readyPortRef.current?.validity.badInput ? null : checkOf(fields);
    if (check === null) return;

    setSaving(true);
    setRefusal(null);
    const {
      port: _old,
      restart: _oldRestart,
      notify: _oldNotify,
      dependsOn: _oldDeps,
      readyWhen: _oldReady,
      env: _oldEnv,
      envFiles: _oldFiles,
      ...rest
    } = service;
    const updated: Service = {
      ...rest,
      name,
      command,
      ...(reading.kind === "port" ? { port: reading.port } : {}),
      enabled: fields.enabled,
      ...restartOf(service, fields.restartOnCrash),
      ...notifyOf(fields.notifyOnCrash),
      ...(fields.dependsOn.length > 0 ? { dependsOn: fields.dependsOn } : {}),
      ...readyOf(service, check, reading.kind === "port"),
      ...envOf(fields.variables),
      ...envFilesOf(fields.envFiles),
    };
    try {
      await onSave(updated);
      onClose();
    } catch (error) {
      // The core refused the change (a circle, a broken pattern): it stays open to be put right.
      if (current.current === service) setRefusal(errorText(error));
    } finally {
      if (current.current === service) setSaving(false);
    }
  };

  return (
    <Modal
      open={service !== null}
      title="Edit service"
      subtitle={service && <span className="font-mono">{service.cwd}</span>}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={
        <ModalActions
          onCancel={onClose}
          busy={saving}
          submitLabel={saving ? "Saving…" : "Save"}
          submitDisabled={!name || !command || readyBlank || variablesWrong}
        />
      }
    >
      {fields && (
        <ModalBody>
          {isRunning && (
            <WarningNotice icon={<TriangleAlert aria-hidden className="mt-0.5 size-3.5 shrink-0" />}>
              {RUNNING_NOTICE}
            </WarningNotice>
          )}

          <div className="flex flex-col gap-1.5">
            <label htmlFor={ids.name} className={LABEL}>
              Name
            </label>
            <input
              id={ids.name}
              type="text"
              required
              value={fields.name}
              onChange={(e) => set({ name: e.target.value })}
              className={FIELD}
            />
          </div>

          <div className="flex flex-col gap-1.5">
            <label htmlFor={ids.command} className={LABEL}>
              Command
            </label>
            <input
              id={ids.command}
              type="text"
              required
              placeholder="npm run dev"
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              autoComplete="off"
              value={fields.command}
              onChange={(e) => set({ command: e.target.value })}
              className={`${FIELD} font-mono`}
            />
            <p className="flex items-center gap-1.5 text-[11px] text-grey-500">
              <Lightbulb aria-hidden className="size-3 shrink-0 text-amber-400/70" />
              <span>
                Chain with <code className={CHIP}>&&</code>: e.g., <code className={CHIP}>npm rebuild && npm run dev</code>
              </span>
            </p>
          </div>

          <div className="flex items-end gap-4">
            <div className="flex flex-1 flex-col gap-1.5">
              <label htmlFor={ids.port} className={LABEL}>
                Port <span className="font-normal text-grey-500">(optional)</span>
              </label>
              <PortInput
                ref={portRef}
                id={ids.port}
                placeholder="3000"
                value={fields.port}
                onChange={(port) => set({ port })}
              />
            </div>
            <label className="flex shrink-0 items-center gap-2 pb-2 text-sm text-grey-300">
              <input
                type="checkbox"
                checked={fields.enabled}
                onChange={(e) => set({ enabled: e.target.checked })}
                className="size-4 accent-grey-100"
              />
              Enabled
            </label>
          </div>

          <div className="flex flex-col gap-2">
            <div className="flex flex-col gap-1">
              <label className="flex items-center gap-2 text-sm text-grey-300">
                <input
                  type="checkbox"
                  checked={fields.restartOnCrash}
                  onChange={(e) => set({ restartOnCrash: e.target.checked })}
                  aria-describedby={ids.restart}
                  className="size-4 accent-grey-100"
                />
                Restart on crash
              </label>
              <p id={ids.restart} className="pl-6 text-[11px] text-grey-500">
                {/* The core's limit, told before any run; rows take it from the core's states. */}
                Starts it again when it crashes, up to 5 times in a row.
              </p>
            </div>
            <label className="flex items-center gap-2 text-sm text-grey-300">
              <input
                type="checkbox"
                checked={fields.notifyOnCrash}
                onChange={(e) => set({ notifyOnCrash: e.target.checked })}
                className="size-4 accent-grey-100"
              />
              Notify on crash
            </label>
          </div>

          {others.length > 0 && (
            <fieldset className="flex flex-col gap-1.5">
              <legend className={`${LABEL} mb-1.5`}>Starts after</legend>
              <div className="flex flex-wrap gap-x-4 gap-y-1.5">
                {others.map((other) => (
                  <label key={other.id} className="flex items-center gap-2 text-sm text-grey-300">
                    <input
                      type="checkbox"
                      checked={fields.dependsOn.includes(other.id)}
                      onChange={(e) =>
                        set({
                          dependsOn: e.target.checked
                            ? [...fields.dependsOn, other.id]
                            : fields.dependsOn.filter((id) => id !== other.id),
                        })
                      }
                      className="size-4 accent-grey-100"
                    />
                    {other.name}
                  </label>
                ))}
              </div>
            </fieldset>
          )}

          <div className="flex items-end gap-4">
            {/* Wide enough for its longest choice, whether or not a field stands beside it. */}
            <div className="flex w-56 shrink-0 flex-col gap-1.5">
              <label htmlFor={ids.ready} className={LABEL}>
                Ready when
              </label>
              <div className="relative">
                <select
                  id={ids.ready}
                  value={shownChoice(fields)}
                  onChange={(e) => set({ ready: e.target.value as ReadyChoice })}
                  className={`${FIELD} appearance-none pr-8`}
                >
                  {READY_CHOICES.map(([value, text]) => (
                    <option key={value} value={value}>
                      {text}
                    </option>
                  ))}
                </select>
                <ChevronDown aria-hidden className="pointer-events-none absolute top-1/2 right-2.5 size-3.5 -translate-y-1/2 text-grey-500" />
              </div>
            </div>
            <ReadyField fields={fields} id={ids.readyField} portRef={readyPortRef} set={set} />
          </div>

          {service && (
            <EnvironmentSection
              key={service.id}
              service={service}
              variables={fields.variables}
              files={fields.envFiles}
              onVariables={(variables) => set({ variables })}
              onFiles={(envFiles) => set({ envFiles })}
              loadEnvironment={loadEnvironment}
            />
          )}

          {refusal !== null && (
            <p role="alert" className="rounded-lg border border-rose-500/30 bg-rose-500/10 px-3 py-2 text-xs leading-relaxed text-rose-100">
              {refusal}
            </p>
          )}
        </ModalBody>
      )}
    </Modal>
  );
}

/** The field the chosen check needs: the port to wait for, the line pattern or the path; none else. */
function ReadyField({
  fields,
  id,
  portRef,
  set,
}: {
  fields: Fields;
  id: string;
  portRef: RefObject<HTMLInputElement | null>;
  set: (change: Partial<Fields>) => void;
}) {
  const choice = shownChoice(fields);
  if (choice !== "port" && choice !== "log-line" && choice !== "http") return null;
  const label = { port: "Port to wait for", "log-line": "Line pattern", http: "Path to check" }[choice];
  return (
    <div className="flex flex-1 flex-col gap-1.5">
      <label htmlFor={id} className={LABEL}>
        {label}
      </label>
      {choice === "port" ? (
        <PortInput
          ref={portRef}
          id={id}
          placeholder="5432"
          value={fields.readyPort}
          onChange={(readyPort) => set({ readyPort })}
        />
      ) : (
        <input
          id={id}
          type="text"
          placeholder={choice === "http" ? "/health" : "ready on port \\d+"}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          value={choice === "http" ? fields.readyPath : fields.readyPattern}
          onChange={(e) => set(choice === "http" ? { readyPath: e.target.value } : { readyPattern: e.target.value })}
          className={`${FIELD} font-mono`}
        />
      )}
    </div>
  );
}

/** A port number field; its text is kept as typed, so that a bad entry can be told from none. */
function PortInput({
  ref,
  id,
  placeholder,
  value,
  onChange,
}: {
  ref: RefObject<HTMLInputElement | null>;
  id: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <input
      ref={ref}
      id={id}
      type="number"
      min={1}
      max={65535}
      placeholder={placeholder}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      // WebKitGTK draws its spin buttons as a light box on the dark field.
      className={`${FIELD} [appearance:textfield] [&::-webkit-inner-spin-button]:appearance-none`}
    />
  );
}
