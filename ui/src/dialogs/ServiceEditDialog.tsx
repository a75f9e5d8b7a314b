// Changing a service's name, command, port, enabled flag and restart policy. Open while the main
// view holds an edit target; saving sends the target's project back with the one service replaced.

import { Lightbulb, TriangleAlert } from "lucide-react";
import { useId, useRef, useState } from "react";
import { Modal, ModalActions, ModalBody, WarningNotice } from "../primitives/Modal";
import { saveEditedService } from "../state/cardHandlers";
import { useMainViewStore } from "../state/mainViewStore";
import { useProjectStore } from "../state/projectStore";
import { isStartedOrRunning, type Service } from "../state/types";
import { readPort } from "./portInput";

export const RUNNING_NOTICE = "This service is currently running. Changes apply the next time you start it.";

export interface ServiceEditDialogViewProps {
  service: Service | null;
  /** Follows the service's live state while the dialog is open. */
  isRunning: boolean;
  onClose: () => void;
  /** Stores the changed service; reports its own outcome and never throws. */
  onSave: (service: Service) => Promise<void>;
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
      isRunning={isRunning}
      onClose={() => {
        // A save that ends after another service was opened for editing must not close that one.
        const view = useMainViewStore.getState();
        if (view.editTarget === target) view.setEditTarget(null);
      }}
      onSave={(service) => (target ? saveEditedService(target, service) : Promise.resolve())}
    />
  );
}

interface Fields {
  name: string;
  command: string;
  port: string;
  enabled: boolean;
  restartOnCrash: boolean;
}

const fieldsOf = (service: Service): Fields => ({
  name: service.name,
  command: service.command,
  port: service.port === undefined ? "" : String(service.port),
  enabled: service.enabled,
  restartOnCrash: service.restart === "on-crash",
});

/** The restart key to save: absent stays absent unless asked for, so an untouched store is unchanged. */
function restartOf(service: Service, restartOnCrash: boolean): Pick<Service, "restart"> {
  if (restartOnCrash) return { restart: "on-crash" };
  return service.restart === undefined ? {} : { restart: "never" };
}

const LABEL = "text-xs font-medium text-grey-300";
const FIELD =
  "w-full rounded-lg border border-grey-700 bg-grey-950 px-3 py-2 text-sm text-grey-100 outline-none placeholder:text-grey-600 focus:border-grey-500";
const CHIP = "rounded bg-grey-800 px-1 py-px font-mono text-grey-300";

export function ServiceEditDialogView({ service, isRunning, onClose, onSave }: ServiceEditDialogViewProps) {
  const ids = { name: useId(), command: useId(), port: useId(), restart: useId() };
  const portRef = useRef<HTMLInputElement>(null);
  const [fields, setFields] = useState<Fields | null>(() => (service ? fieldsOf(service) : null));
  const [saving, setSaving] = useState(false);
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
    }
  }

  const set = (change: Partial<Fields>) => setFields((f) => (f ? { ...f, ...change } : f));
  const name = fields?.name.trim() ?? "";
  const command = fields?.command.trim() ?? "";

  const submit = async () => {
    if (!service || !fields || saving) return;
    if (!name || !command) return;
    // A number field that holds text it cannot parse reports an empty value: that is no blank.
    const unreadable = portRef.current?.validity.badInput ?? false;
    const reading = unreadable ? ({ kind: "refused" } as const) : readPort(fields.port);
    if (reading.kind === "refused") return;

    setSaving(true);
    const { port: _old, restart: _oldRestart, ...rest } = service;
    const updated: Service = {
      ...rest,
      name,
      command,
      ...(reading.kind === "port" ? { port: reading.port } : {}),
      enabled: fields.enabled,
      ...restartOf(service, fields.restartOnCrash),
    };
    try {
      await onSave(updated);
      onClose();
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
          submitDisabled={!name || !command}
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
              <input
                ref={portRef}
                id={ids.port}
                type="number"
                min={1}
                max={65535}
                placeholder="3000"
                value={fields.port}
                onChange={(e) => set({ port: e.target.value })}
                // WebKitGTK draws its spin buttons as a light box on the dark field.
                className={`${FIELD} [appearance:textfield] [&::-webkit-inner-spin-button]:appearance-none`}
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
        </ModalBody>
      )}
    </Modal>
  );
}
