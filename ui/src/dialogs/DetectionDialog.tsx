// Review of a folder's detection: create a new project from it, or add its services to one that
// exists. Open while the main view holds a detection.

import { ChevronDown, FolderPlus, Info, Plus, TriangleAlert } from "lucide-react";
import { useId, useRef, useState, type ReactNode } from "react";
import { errorText } from "../host/bridge";
import { Modal, ModalActions, ModalBody, WarningNotice } from "../primitives/Modal";
import { useMainViewStore } from "../state/mainViewStore";
import { notify } from "../state/notificationStore";
import { useProjectStore } from "../state/projectStore";
import type { DetectionResult, Project, Service } from "../state/types";

export const NO_SERVICES_NOTICE =
  "No services detected in this folder. You can still create the project and add services manually.";

type Mode = "new" | "existing";

/**
 * The projects that already run services in one of the detection's folders: adding the folder
 * again would give them a second copy of each service (still allowed; the dialog says so).
 */
export function projectsHoldingFolder(detection: DetectionResult, projects: readonly Project[]): Project[] {
  const folders = new Set(detection.services.map((service) => service.cwd));
  return projects.filter((project) => project.services.some((service) => folders.has(service.cwd)));
}

export const alreadyInNotice = (folder: string, project: string) => `${folder} is already in ${project}`;

/** "Create project", or "Create project with 2 of 3 services" once some are left out. */
function submitText(action: string, kept: number, detected: number): string {
  return kept === detected ? action : `${action} with ${kept} of ${detected} services`;
}

/** The detection with only the services the user kept, as the core is to store it. */
function keptDetection(detection: DetectionResult, leftOut: ReadonlySet<string>): DetectionResult {
  if (leftOut.size === 0) return detection;
  return { ...detection, services: detection.services.filter((service) => !leftOut.has(service.id)) };
}

const noneLeftOut: ReadonlySet<string> = new Set();

export interface DetectionDialogViewProps {
  detection: DetectionResult | null;
  projects: Project[];
  onClose: () => void;
  onCreateNew: (detection: DetectionResult) => Promise<unknown>;
  onAddToExisting: (projectId: string, detection: DetectionResult) => Promise<unknown>;
}

/** The dialog fed by the main view's held detection and the store's projects. */
export function DetectionDialog() {
  const detection = useMainViewStore((s) => s.heldDetection);
  const projects = useProjectStore((s) => s.projects);
  const createFromDetection = useProjectStore((s) => s.createFromDetection);
  const addFolderToProject = useProjectStore((s) => s.addFolderToProject);

  return (
    <DetectionDialogView
      detection={detection}
      projects={projects}
      onClose={() => {
        // A submit that ends after a newer detection arrived must not close that one.
        const view = useMainViewStore.getState();
        if (view.heldDetection === detection) view.holdDetection(null);
      }}
      onCreateNew={createFromDetection}
      onAddToExisting={addFolderToProject}
    />
  );
}

interface Choice {
  mode: Mode;
  chosen: string;
  saving: boolean;
}

const freshChoice = (projects: Project[]): Choice => ({
  mode: "new",
  chosen: projects[0]?.id ?? "",
  saving: false,
});

export function DetectionDialogView({
  detection,
  projects,
  onClose,
  onCreateNew,
  onAddToExisting,
}: DetectionDialogViewProps) {
  const [choice, setChoice] = useState(() => freshChoice(projects));
  // A new detection, or a project list that changed underneath, starts the choice again. Done
  // while rendering so that no frame shows the old choice against the new data.
  const [seen, setSeen] = useState({ detection, projects });
  // Ids of the detected services the user unchecked; only a new detection brings them back.
  const [leftOut, setLeftOut] = useState(noneLeftOut);
  if (seen.detection !== detection || seen.projects !== projects) {
    setSeen({ detection, projects });
    if (detection) setChoice(freshChoice(projects));
    if (seen.detection !== detection) setLeftOut(noneLeftOut);
  }
  const { mode, chosen, saving } = choice;
  const update = (change: Partial<Choice>) => setChoice((c) => ({ ...c, ...change }));
  // A save that settles after a newer detection arrived must not end the newer one's saving.
  const current = useRef(detection);
  current.current = detection;

  const toggle = (serviceId: string, keep: boolean) =>
    setLeftOut((ids) => {
      const next = new Set(ids);
      if (keep) next.delete(serviceId);
      else next.add(serviceId);
      return next;
    });

  const n = detection?.services.length ?? 0;
  const kept = detection ? detection.services.filter((service) => !leftOut.has(service.id)).length : 0;
  // A folder with nothing detected may still become a project; one whose every service was
  // unchecked was most likely not meant to.
  const noneKept = n > 0 && kept === 0;

  const submit = async () => {
    if (!detection || saving || noneKept) return;
    if (mode === "existing" && !chosen) return;
    const sent = keptDetection(detection, leftOut);
    update({ saving: true });
    try {
      if (mode === "new") await onCreateNew(sent);
      else await onAddToExisting(chosen, sent);
      onClose();
    } catch (error) {
      notify.error(errorText(error));
    } finally {
      if (current.current === detection) update({ saving: false });
    }
  };

  const noProjects = projects.length === 0;
  const submitLabel = saving ? "Saving…" : submitText(mode === "new" ? "Create project" : "Add folder", kept, n);

  return (
    <Modal
      open={detection !== null}
      title="Folder analyzed"
      // A long folder label must not hide the count of services.
      truncateSubtitle={false}
      subtitle={
        detection && (
          <>
            <span className="font-mono">{detection.folderLabel}</span> — {n} service{n === 1 ? "" : "s"} detected
          </>
        )
      }
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={
        <ModalActions
          onCancel={onClose}
          busy={saving}
          submitLabel={submitLabel}
          submitDisabled={noneKept || (mode === "existing" && !chosen)}
        />
      }
    >
      {detection && (
        <ModalBody>
          {projectsHoldingFolder(detection, projects).map((project) => (
            <WarningNotice key={project.id} icon={<Info aria-hidden className="mt-0.5 size-3.5 shrink-0" />}>
              {alreadyInNotice(detection.folderLabel, project.name)}
            </WarningNotice>
          ))}
          {n === 0 ? (
            <WarningNotice icon={<TriangleAlert aria-hidden className="mt-0.5 size-3.5 shrink-0" />}>
              {NO_SERVICES_NOTICE}
            </WarningNotice>
          ) : (
            <ul
              aria-label="Detected services"
              className="max-h-32 space-y-1.5 overflow-y-auto rounded-lg border border-grey-800 bg-grey-950/60 px-3 py-2.5"
            >
              {detection.services.map((service) => (
                <DetectedService
                  key={service.id}
                  service={service}
                  checked={!leftOut.has(service.id)}
                  onToggle={(keep) => toggle(service.id, keep)}
                />
              ))}
            </ul>
          )}

          {detection.warnings.map((warning, i) => (
            <WarningNotice key={i} icon={<TriangleAlert aria-hidden className="mt-0.5 size-3.5 shrink-0" />}>
              {warning}
            </WarningNotice>
          ))}

          <div role="radiogroup" aria-label="What to do with the folder" className="flex flex-col gap-2">
            <ChoiceRow
              checked={mode === "new"}
              onChoose={() => update({ mode: "new" })}
              icon={<Plus aria-hidden className="size-4" />}
              label="Create new project"
              note={
                <>
                  Default name: <span className="font-mono text-grey-300">{detection.folderLabel}</span>
                </>
              }
            />
            <ChoiceRow
              checked={mode === "existing"}
              disabled={noProjects}
              onChoose={() => update({ mode: "existing" })}
              icon={<FolderPlus aria-hidden className="size-4" />}
              label="Add to existing project"
              note={noProjects ? "No existing projects yet" : undefined}
            >
              {mode === "existing" && !noProjects && (
                <div className="relative mt-2">
                  {/* Drawn by the page: a native drop-down ignores the dark fill in WebKitGTK. */}
                  <select
                    aria-label="Project"
                    value={chosen}
                    onChange={(e) => update({ chosen: e.target.value })}
                    className="w-full appearance-none rounded-lg border border-grey-700 bg-grey-950 py-1.5 pr-8 pl-2.5 text-sm text-grey-100 outline-none focus:border-grey-500"
                  >
                    {projects.map((project) => (
                      <option key={project.id} value={project.id}>
                        {project.name}
                      </option>
                    ))}
                  </select>
                  <ChevronDown
                    aria-hidden
                    className="pointer-events-none absolute top-1/2 right-2.5 size-4 -translate-y-1/2 text-grey-500"
                  />
                </div>
              )}
            </ChoiceRow>
          </div>
        </ModalBody>
      )}
    </Modal>
  );
}

const portChip = "shrink-0 rounded bg-grey-800 px-1.5 py-0.5 font-mono text-[10px] text-grey-400";

/** One detected service: a checkbox named by the service, its command and detected port. */
function DetectedService({
  service,
  checked,
  onToggle,
}: {
  service: Service;
  checked: boolean;
  onToggle: (keep: boolean) => void;
}) {
  const nameId = useId();
  return (
    <li>
      <label className={`flex min-w-0 cursor-pointer items-center gap-2 text-sm ${checked ? "" : "opacity-50"}`}>
        <input
          type="checkbox"
          checked={checked}
          onChange={(e) => onToggle(e.target.checked)}
          // Named by the service alone: the command and port would make a long, unstable name.
          aria-labelledby={nameId}
          className="shrink-0 accent-grey-100"
        />
        <span aria-hidden className="size-1.5 shrink-0 rounded-full bg-grey-100" />
        <span id={nameId} className="shrink-0 font-medium text-grey-200">
          {service.name}
        </span>
        <span className="min-w-0 truncate font-mono text-xs text-grey-500">{service.command}</span>
        {service.port !== undefined && <span className={portChip}>:{service.port}</span>}
      </label>
    </li>
  );
}

function ChoiceRow({
  checked,
  disabled = false,
  onChoose,
  icon,
  label,
  note,
  children,
}: {
  checked: boolean;
  disabled?: boolean;
  onChoose: () => void;
  icon: ReactNode;
  label: string;
  note?: ReactNode;
  children?: ReactNode;
}) {
  const labelId = useId();
  const noteId = useId();
  return (
    <div
      className={`rounded-lg border border-grey-800 px-3 py-2.5 ${
        disabled ? "cursor-not-allowed opacity-50" : "hover:bg-grey-800/40"
      }`}
    >
      <label className={`flex items-start gap-2.5 ${disabled ? "cursor-not-allowed" : ""}`}>
        <input
          type="radio"
          name="detection-choice"
          checked={checked}
          disabled={disabled}
          onChange={onChoose}
          aria-labelledby={labelId}
          aria-describedby={note ? noteId : undefined}
          className="mt-0.5 accent-grey-100 disabled:cursor-not-allowed"
        />
        <span className="min-w-0 flex-1">
          <span id={labelId} className="flex items-center gap-1.5 text-sm font-medium text-grey-100">
            {icon}
            {label}
          </span>
          {note && (
            <span id={noteId} className="mt-0.5 block text-xs text-grey-500">
              {note}
            </span>
          )}
        </span>
      </label>
      {children}
    </div>
  );
}
