// The dashboard's root: header, content (loading, empty or the project list) and the overlays, or
// only the notice that the host refuses the page.

import { Bell, BellOff, LoaderCircle, Network } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { isInsideHost } from "../host/bridge";
import { useDialogStore } from "../host/dialogStore";
import { hostServices } from "../host/services";
import { startupMark } from "../host/startupMarks";
import { useCrashNotificationChoice } from "../host/webNotifications";
import { analyzeFolder, pickFolder } from "../state/folderIntake";
import { isAnalyzing, useMainViewStore } from "../state/mainViewStore";
import { notify } from "../state/notificationStore";
import { subscribeServiceStatus, useProjectStore } from "../state/projectStore";
import { firstLoadBegun } from "../state/startup";
import { AppLogo } from "./AppLogo";
import { DropZone, headerButtonClass } from "./DropZone";
import { EmptyState } from "./EmptyState";
import { HostRefused } from "./HostRefused";
import { DetectionDialog, HostDialogs, LazySlot, PortsPanel, ServiceEditDialog } from "./lazyParts";
import { NotificationStack } from "./NotificationStack";
import { ProjectList } from "./ProjectList";
import { handleCloseRequest, startsWindowDrag } from "./windowGuard";

function onPickFolder() {
  void pickFolder();
}

export const NOTIFICATIONS_BLOCKED = "Notifications are blocked for this page in the browser's settings";

async function switchCrashNotifications() {
  if ((await useCrashNotificationChoice.getState().toggle()) === "blocked") notify.error(NOTIFICATIONS_BLOCKED);
}

/** In a browser tab only: the desktop window tells of crashes by itself. */
function CrashNotificationsButton() {
  const on = useCrashNotificationChoice((s) => s.on);
  const Icon = on ? Bell : BellOff;
  return (
    <button
      type="button"
      aria-label="Notify me about crashes"
      aria-pressed={on}
      title="Notify me about crashes"
      onClick={() => void switchCrashNotifications()}
      className={headerButtonClass}
    >
      {/* A line's height, so that it stands as tall as the labelled buttons beside it. */}
      <span aria-hidden className="flex h-5 items-center">
        <Icon className={`size-3.5 ${on ? "text-grey-100" : ""}`} />
      </span>
    </button>
  );
}

function Header() {
  const analyzing = useMainViewStore(isAnalyzing);
  const setPortsOpen = useMainViewStore((s) => s.setPortsOpen);
  const kind = hostServices().kind;
  // The desktop window's own buttons float over the header's left end.
  const leftRoom = kind === "desktop" ? "pl-24" : "pl-6";

  return (
    <header className="sticky top-0 z-20 border-b border-white/5 bg-grey-950/40 backdrop-blur-[40px] select-none">
      <div className={`mx-auto flex h-14 max-w-5xl items-center gap-2.5 pr-6 ${leftRoom}`}>
        <AppLogo className="size-5 text-grey-100" />
        <h1 className="text-sm font-semibold tracking-tight">Corvel</h1>
        <span className="rounded-md bg-grey-800 px-1.5 py-0.5 font-mono text-[0.625rem] text-grey-400">v0.1</span>
        <div className="ml-auto flex items-center gap-2">
          {analyzing && (
            <span role="status" className="mr-1 flex items-center gap-1.5 text-sm text-grey-400">
              <LoaderCircle aria-hidden className="size-3.5 animate-spin [animation-duration:1s]" />
              Analyzing…
            </span>
          )}
          {kind === "web" && <CrashNotificationsButton />}
          <button type="button" title="See open ports" onClick={() => setPortsOpen(true)} className={headerButtonClass}>
            <Network aria-hidden className="size-3.5" />
            Ports
          </button>
          <DropZone compact onPickFolder={onPickFolder} isOver={false} />
        </div>
      </div>
    </header>
  );
}

function Content() {
  const loading = useProjectStore((s) => s.loading);
  const empty = useProjectStore((s) => s.projects.length === 0);
  const dragOver = useMainViewStore((s) => s.dragOver);

  if (loading) {
    return (
      <div role="status" className="my-12 flex items-center justify-center gap-2 text-sm text-grey-500">
        <LoaderCircle aria-hidden className="size-4 animate-spin [animation-duration:1s]" />
        Loading projects…
      </div>
    );
  }
  if (empty) return <EmptyState onPickFolder={onPickFolder} isOver={dragOver} />;
  return (
    <>
      <ProjectList />
      <DropZone onPickFolder={onPickFolder} isOver={dragOver} />
    </>
  );
}

/** Folders dragged onto the window: the desktop host reports paths; a browser only files. */
function useFolderDrops() {
  useEffect(() => {
    const services = hostServices();
    const view = useMainViewStore.getState();
    const desktop = services.desktopWindow;
    if (desktop) {
      return desktop.onDragDrop((event) => {
        if (event.type === "enter" || event.type === "over") view.setDragOver(true);
        else if (event.type === "leave") view.setDragOver(false);
        else {
          view.setDragOver(false);
          const first = event.paths[0];
          if (first !== undefined) void analyzeFolder(first);
        }
      });
    }
    if (services.kind !== "web") return;
    // A browser hands the page dropped files without their paths: offer the folder browser.
    const carriesFiles = (e: DragEvent) => e.dataTransfer?.types.includes("Files") ?? false;
    let depth = 0;
    const enter = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth += 1;
      view.setDragOver(true);
    };
    const over = (e: DragEvent) => {
      if (carriesFiles(e)) e.preventDefault();
    };
    const leave = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) view.setDragOver(false);
    };
    const drop = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      depth = 0;
      view.setDragOver(false);
      // A refused page offers nothing: the folder browser would only come up once the host is back.
      if (!useProjectStore.getState().hostRefused) void pickFolder();
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, []);
}

/** Inside the desktop window: the quit question and moving the window by the page. */
function useWindowGuard() {
  useEffect(() => {
    const services = hostServices();
    const desktop = services.desktopWindow;
    if (!desktop) return;
    const endRequests = desktop.onCloseRequested(() => {
      void handleCloseRequest(desktop, services.confirm).catch(() => {
        // Nothing to show: the window simply stays open.
      });
    });
    void desktop.setCloseGuard(true).catch(() => {});
    const press = (event: MouseEvent) => {
      if (startsWindowDrag(event)) desktop.startDrag().catch(() => {});
    };
    window.addEventListener("mousedown", press);
    return () => {
      endRequests();
      void desktop.setCloseGuard(false).catch(() => {});
      window.removeEventListener("mousedown", press);
    };
  }, []);
}

/**
 * Mounts a lazily loaded overlay at its first opening, not before: until then the page neither
 * fetches nor renders it. Once mounted it stays, so closing plays its motion.
 */
function OnceOpened({ open, children }: { open: boolean; children: ReactNode }) {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return open || opened ? <LazySlot>{children}</LazySlot> : null;
}

// Each overlay watches its own opening, so the main view does not re-render for them.
function DetectionDialogSlot() {
  const open = useMainViewStore((s) => s.heldDetection !== null);
  return <OnceOpened open={open}><DetectionDialog /></OnceOpened>;
}

function ServiceEditDialogSlot() {
  const open = useMainViewStore((s) => s.editTarget !== null);
  return <OnceOpened open={open}><ServiceEditDialog /></OnceOpened>;
}

function PortsPanelSlot() {
  const open = useMainViewStore((s) => s.portsOpen);
  return <OnceOpened open={open}><PortsPanel /></OnceOpened>;
}

function HostDialogsSlot() {
  const open = useDialogStore((s) => s.requests.length > 0);
  return <OnceOpened open={open}><HostDialogs /></OnceOpened>;
}

export function MainView() {
  const loadStarted = useRef(false);

  useEffect(() => {
    startupMark("first-render");
    // The page's start-up code has usually sent the first listing already.
    if (firstLoadBegun()) return;
    // Listening before the first listing: a service started between the two is then seen in
    // one or the other.
    const unsubscribe = isInsideHost() ? subscribeServiceStatus() : undefined;
    // Once per page, also when a development re-mount runs effects twice.
    if (!loadStarted.current) {
      loadStarted.current = true;
      void useProjectStore.getState().load();
    }
    return unsubscribe;
  }, []);
  useFolderDrops();
  useWindowGuard();
  const refused = useProjectStore((s) => s.hostRefused);

  // In place of everything, overlays included: they would act on a host that no longer answers.
  if (refused) return <HostRefused />;
  return (
    <div className="min-h-full">
      <Header />
      <main className="mx-auto flex max-w-5xl flex-col gap-6 px-6 py-8">
        <Content />
      </main>
      <DetectionDialogSlot />
      <ServiceEditDialogSlot />
      <PortsPanelSlot />
      <HostDialogsSlot />
      <NotificationStack />
    </div>
  );
}
