// A project as a collapsible card: its overall state in the header, its services by folder in
// the body, with the log panel of the service picked in this card, or of all its services.

import { ChevronDown, FolderPlus, Logs, Pause, Pencil, Play, Trash2 } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type DependencyList,
  type RefObject,
} from "react";
import { useMainViewStore } from "../state/mainViewStore";
import type { Project, Service } from "../state/types";
import { FolderGroup } from "./FolderGroup";
import { AllLogsPanel, LazySlot, LogPanel } from "./lazyParts";
import {
  aggregateStatus,
  countOf,
  dependencyFacts,
  enabledCount,
  groupByFolder,
  renamedTo,
  runningIds,
  selectedLogService,
  toggleLogSelection,
  type StateMap,
} from "../state/projectDerived";
import { stackStyleFor } from "./stackStyle";
import { STATUS_LABELS, StatusDot } from "./StatusDot";
import { ProjectUsageTotals } from "./UsageViews";

/** Shown for projects that have no colour of their own. */
const NEUTRAL_COLOR = "#52525b";
const NAME_LIMIT = 80;

export interface ProjectCardProps {
  project: Project;
  /** The known states of (at least) this project's services. */
  states: StateMap;
  onToggleService: (service: Service, start: boolean) => void;
  onPlayAll: (project: Project) => void;
  onStopAll: (project: Project) => void;
  onAddFolder: (project: Project) => void;
  onDeleteService: (project: Project, service: Service) => unknown;
  onDeleteFolder: (project: Project, folderKey: string) => unknown;
  onDeleteProject: (project: Project) => unknown;
  onEditService: (project: Project, service: Service) => void;
  onRenameProject: (project: Project, name: string) => Promise<void> | void;
}

type RenameMode = "off" | "editing" | "sending";

interface OverlayPlaces {
  pencil: CSSProperties;
  field: CSSProperties;
}

/**
 * Where the pencil and the rename field go over the header's toggle: on the room it keeps for
 * the pencil right after the name, and across the name's line up to the running count. Measured
 * again whenever the row or the name changes size (a window resize, the web font arriving).
 */
function useOverlayPlaces(
  row: RefObject<HTMLElement | null>,
  nameLine: RefObject<HTMLElement | null>,
  name: RefObject<HTMLElement | null>,
  pencilRoom: RefObject<HTMLElement | null>,
  deps: DependencyList,
): OverlayPlaces {
  const [places, setPlaces] = useState<OverlayPlaces>({ pencil: {}, field: {} });
  useLayoutEffect(() => {
    const measure = () => {
      const base = row.current?.getBoundingClientRect();
      const line = nameLine.current?.getBoundingClientRect();
      const room = pencilRoom.current?.getBoundingClientRect();
      if (!base || !line || !room) return;
      const pencil = { left: room.left - base.left, top: room.top - base.top };
      const field = { left: line.left - base.left, top: line.top - base.top + line.height / 2, width: line.width };
      setPlaces((old) =>
        JSON.stringify(old) === JSON.stringify({ pencil, field }) ? old : { pencil, field },
      );
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    for (const element of [row.current, name.current]) if (element) observer.observe(element);
    return () => observer.disconnect();
    // The elements are the component's own; what moves them is in deps.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return places;
}

export function ProjectCard({
  project,
  states,
  onToggleService,
  onPlayAll,
  onStopAll,
  onAddFolder,
  onDeleteService,
  onDeleteFolder,
  onDeleteProject,
  onEditService,
  onRenameProject,
}: ProjectCardProps) {
  const [expanded, setExpanded] = useState(false);
  const [logsServiceId, setLogsServiceId] = useState<string | null>(null);
  // The project's own panel; it and a service's close each other, so the card has one at most.
  const [allLogs, setAllLogs] = useState(false);
  const [renaming, setRenaming] = useState(false);
  const [typedName, setTypedName] = useState(project.name);
  // What the field held when renaming began: committing it untouched is a cancel, also when a
  // stored name longer than the field allows had to be cut to fit.
  const renameStart = useRef("");
  // Blur follows Enter and Escape; the mode keeps it from committing a second time.
  const renameMode = useRef<RenameMode>("off");
  // Each rename gets a number, so a slow answer to an earlier one never ends a later one.
  const renameSession = useRef(0);
  const field = useRef<HTMLInputElement>(null);
  const headerRow = useRef<HTMLDivElement>(null);
  const nameSlot = useRef<HTMLSpanElement>(null);
  const nameText = useRef<HTMLSpanElement>(null);
  const pencilSlot = useRef<HTMLSpanElement>(null);
  const bodyId = useId();
  const statusId = useId();
  const runningId = useId();
  const countsId = useId();
  const usageId = useId();
  const card = useRef<HTMLLIElement>(null);
  // Only a request for one of this card's services: the others' cards do not re-render for it.
  const logRequest = useMainViewStore((s) =>
    s.logRequest && project.services.some((service) => service.id === s.logRequest?.serviceId) ? s.logRequest : null,
  );
  // One made before the card was there is stale: a card drawn again must not open it once more.
  const handledRequest = useRef(logRequest);

  const services = project.services;
  const status = aggregateStatus(services, states);
  const groups = groupByFolder(services);
  // The same object while the services stay, so rows re-render only for their own changes.
  const dependencies = useMemo(() => dependencyFacts(services), [services]);
  const logService = selectedLogService(logsServiceId, services);
  const allLogsShown = allLogs && services.length > 1;
  // Each service as the all-logs view leads its lines: its name in the colour of its row's icon.
  // The same array while the services stay, so the view is not filled anew on every render.
  const logSources = useMemo(
    () => services.map((s) => ({ id: s.id, name: s.name, color: stackStyleFor(`${s.name} ${s.command}`).color })),
    [services],
  );
  const running = runningIds(services, states);

  const toggle = () => setExpanded((open) => !open);
  const overlay = useOverlayPlaces(headerRow, nameSlot, nameText, pencilSlot, [project.name, renaming, expanded]);

  useEffect(() => {
    if (!logRequest || logRequest === handledRequest.current) return;
    handledRequest.current = logRequest;
    setExpanded(true);
    setAllLogs(false);
    setLogsServiceId(logRequest.serviceId);
    // jsdom has no scrolling.
    if (typeof card.current?.scrollIntoView === "function") card.current.scrollIntoView({ behavior: "smooth", block: "start" });
  }, [logRequest]);

  useEffect(() => {
    if (!renaming) return;
    field.current?.focus();
    field.current?.select();
  }, [renaming]);

  const startRename = () => {
    renameStart.current = project.name.slice(0, NAME_LIMIT);
    setTypedName(renameStart.current);
    renameSession.current += 1;
    renameMode.current = "editing";
    setRenaming(true);
  };
  const cancelRename = () => {
    renameMode.current = "off";
    setTypedName(project.name);
    setRenaming(false);
  };
  const commitRename = async () => {
    if (renameMode.current !== "editing") return;
    const name = typedName === renameStart.current ? null : renamedTo(typedName, project.name);
    if (name === null) {
      cancelRename();
      return;
    }
    renameMode.current = "sending";
    const session = renameSession.current;
    try {
      await onRenameProject(project, name);
    } catch {
      // The handler reports a refusal; the card shows the name the project still has.
    } finally {
      if (renameSession.current === session) {
        renameMode.current = "off";
        setRenaming(false);
      }
    }
  };

  const viewLogs = useCallback((service: Service) => {
    setAllLogs(false);
    setLogsServiceId((id) => toggleLogSelection(id, service.id));
  }, []);
  const toggleAllLogs = () => {
    setLogsServiceId(null);
    setAllLogs(!allLogsShown);
  };
  const deleteService = useCallback((service: Service) => void onDeleteService(project, service), [onDeleteService, project]);
  const editService = useCallback((service: Service) => onEditService(project, service), [onEditService, project]);
  const deleteFolder = useCallback((key: string) => void onDeleteFolder(project, key), [onDeleteFolder, project]);

  return (
    // The margin keeps a card scrolled to the top clear of the sticky header.
    <li ref={card} className="scroll-mt-20 rounded-xl border border-grey-800 bg-grey-900/60 transition-colors duration-200 hover:border-grey-700">
      {/* The header row: the toggle is a real button inside the heading. The pencil and the
          rename field are its siblings, laid over the room the button keeps for them. */}
      <div ref={headerRow} data-card-header className="group relative">
        <h3 aria-label={project.name}>
          <button
            type="button"
            aria-expanded={expanded}
            aria-controls={expanded ? bodyId : undefined}
            // Named by the project alone; the status and counts are read as its description.
            aria-label={project.name}
            aria-describedby={`${statusId} ${runningId} ${countsId} ${usageId}`}
            onClick={toggle}
            className={`flex w-full items-center gap-3 px-4 py-3 text-left outline-none transition-colors group-hover:bg-grey-800/40 focus-visible:bg-grey-800/40 ${
              expanded ? "rounded-t-xl" : "rounded-xl"
            }`}
          >
            <StatusDot id={statusId} status={status} size="md" label={STATUS_LABELS[status]} />
            <span
              aria-hidden
              className="h-8 w-1 shrink-0 rounded-full"
              style={{ backgroundColor: project.color ?? NEUTRAL_COLOR }}
            />
            <span className="block min-w-0 flex-1">
              <span className="flex items-center gap-2">
                <span ref={nameSlot} className="flex min-w-0 flex-1 items-center gap-2">
                  <span
                    ref={nameText}
                    className={`min-w-0 truncate text-base font-semibold text-grey-100 ${renaming ? "invisible" : ""}`}
                  >
                    {project.name}
                  </span>
                  <span ref={pencilSlot} className="size-6 shrink-0" />
                </span>
                <span id={runningId} className="shrink-0 pl-2 text-xs text-grey-500">
                  {running.length} / {enabledCount(services)} running
                </span>
              </span>
              <span className="mt-0.5 flex items-center justify-between gap-2 text-xs text-grey-500">
                <span id={countsId}>
                  {countOf(groups.length, "folder")} · {countOf(services.length, "service")}
                </span>
                {running.length > 0 && <ProjectUsageTotals id={usageId} serviceIds={running} />}
              </span>
            </span>
            <motion.span
              aria-hidden
              className="shrink-0 text-grey-500"
              animate={{ rotate: expanded ? 180 : 0 }}
              transition={{ type: "spring", stiffness: 500, damping: 25 }}
            >
              <ChevronDown className="size-4" />
            </motion.span>
          </button>
        </h3>
        {renaming ? (
          <input
            ref={field}
            aria-label="Project name"
            value={typedName}
            maxLength={NAME_LIMIT}
            onChange={(e) => setTypedName(e.target.value)}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Enter") {
                e.preventDefault();
                void commitRename();
              } else if (e.key === "Escape") {
                e.preventDefault();
                cancelRename();
              }
            }}
            onKeyUp={(e) => e.stopPropagation()}
            onBlur={() => void commitRename()}
            style={overlay.field}
            className="absolute -translate-y-1/2 rounded-md border border-grey-700 bg-grey-950 px-2 py-0.5 text-base font-semibold text-grey-100 outline-none focus:border-grey-400"
          />
        ) : (
          <button
            type="button"
            aria-label="Rename project"
            title="Rename project"
            onClick={startRename}
            style={overlay.pencil}
            className="absolute flex size-6 items-center justify-center rounded-md text-grey-500 transition-colors hover:bg-grey-800 hover:text-grey-100"
          >
            <Pencil aria-hidden className="size-3" />
          </button>
        )}
      </div>

      <AnimatePresence initial={false}>
        {expanded && (
          <motion.div
            id={bodyId}
            key="body"
            initial={{ height: 0, opacity: 0 }}
            animate={{ height: "auto", opacity: 1 }}
            exit={{ height: 0, opacity: 0 }}
            transition={{ duration: 0.2, ease: "easeOut" }}
            className="overflow-hidden"
          >
            <div className="flex flex-col gap-4 border-t border-grey-800 p-3">
              {services.length > 1 && (
                <div className="-mb-2 flex justify-end">
                  <button
                    type="button"
                    aria-pressed={allLogsShown}
                    title="The logs of every service, interleaved"
                    onClick={toggleAllLogs}
                    className={`flex items-center gap-1.5 rounded-lg px-2.5 py-1 text-xs transition-colors hover:bg-grey-800 hover:text-grey-100 ${
                      allLogsShown ? "bg-grey-800 text-grey-100" : "text-grey-400"
                    }`}
                  >
                    <Logs aria-hidden className="size-3.5" />
                    All logs
                  </button>
                </div>
              )}
              {groups.map((group) => (
                <FolderGroup
                  key={group.key}
                  folderLabel={group.key}
                  services={group.services}
                  states={states}
                  dependencies={dependencies}
                  logsServiceId={logService?.id ?? null}
                  onToggleService={onToggleService}
                  onViewLogs={viewLogs}
                  onDeleteService={deleteService}
                  onDeleteFolder={deleteFolder}
                  onEditService={editService}
                />
              ))}
              {services.length === 0 && (
                <p className="rounded-lg border border-dashed border-grey-800 px-4 py-6 text-center text-xs text-grey-500">
                  No services in this project. Add a folder or delete the project.
                </p>
              )}
              <AnimatePresence initial={false}>
                {/* Nothing shows while the log view's chunk loads; the panel then grows in. */}
                {logService && (
                  <LazySlot key={logService.id}>
                    <LogPanel service={logService} onClose={() => setLogsServiceId(null)} />
                  </LazySlot>
                )}
                {allLogsShown && (
                  <LazySlot key="all logs">
                    <AllLogsPanel projectName={project.name} sources={logSources} onClose={() => setAllLogs(false)} />
                  </LazySlot>
                )}
              </AnimatePresence>
              <div className="flex flex-wrap items-center justify-between gap-2 border-t border-grey-800 pt-3">
                <div className="flex items-center gap-1">
                  <button
                    type="button"
                    onClick={() => onAddFolder(project)}
                    className="flex items-center gap-1.5 rounded-lg px-2.5 py-1.5 text-xs text-grey-400 transition-colors hover:bg-grey-800 hover:text-grey-100"
                  >
                    <FolderPlus aria-hidden className="size-3.5" />
                    Add folder
                  </button>
                  <button
                    type="button"
                    onClick={() => void onDeleteProject(project)}
                    className="flex items-center gap-1.5 rounded-lg px-2.5 py-1.5 text-xs text-grey-500 transition-colors hover:bg-rose-500/10 hover:text-rose-400"
                  >
                    <Trash2 aria-hidden className="size-3.5" />
                    Delete project
                  </button>
                </div>
                <div className="flex items-center gap-1.5">
                  <button
                    type="button"
                    onClick={() => onPlayAll(project)}
                    className="flex items-center gap-1.5 rounded-lg bg-white/10 px-2.5 py-1.5 text-xs font-medium text-grey-100 transition-colors hover:bg-white/15"
                  >
                    <Play aria-hidden className="size-3" fill="currentColor" />
                    Play all
                  </button>
                  <button
                    type="button"
                    onClick={() => onStopAll(project)}
                    className="flex items-center gap-1.5 rounded-lg bg-grey-800 px-2.5 py-1.5 text-xs font-medium text-grey-300 transition-colors hover:bg-grey-700"
                  >
                    <Pause aria-hidden className="size-3" fill="currentColor" />
                    Stop all
                  </button>
                </div>
              </div>
            </div>
          </motion.div>
        )}
      </AnimatePresence>
    </li>
  );
}
