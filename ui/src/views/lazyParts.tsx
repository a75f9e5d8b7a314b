// The parts of the page that the first view does not draw: each is a chunk of its own, loaded at
// first use, and fetched ahead when the page is idle so a first click rarely waits.

import { preloadFeatures } from "motion/react";
import { Component, lazy, Suspense, type ReactNode } from "react";
import { notify } from "../state/notificationStore";

// The lazy components and the prefetch share these, so a prefetch warms exactly what opens.
const loaders = {
  logPanel: () => import("../logs/LogPanel"),
  allLogsPanel: () => import("../logs/AllLogsPanel"),
  detectionDialog: () => import("../dialogs/DetectionDialog"),
  serviceEditDialog: () => import("../dialogs/ServiceEditDialog"),
  portsPanel: () => import("../ports/PortsPanel"),
  hostDialogs: () => import("../host/HostDialogs"),
};

export const LogPanel = lazy(() => loaders.logPanel().then((m) => ({ default: m.LogPanel })));
export const AllLogsPanel = lazy(() => loaders.allLogsPanel().then((m) => ({ default: m.AllLogsPanel })));
export const DetectionDialog = lazy(() => loaders.detectionDialog().then((m) => ({ default: m.DetectionDialog })));
export const ServiceEditDialog = lazy(() =>
  loaders.serviceEditDialog().then((m) => ({ default: m.ServiceEditDialog })),
);
export const PortsPanel = lazy(() => loaders.portsPanel().then((m) => ({ default: m.PortsPanel })));
export const HostDialogs = lazy(() => loaders.hostDialogs().then((m) => ({ default: m.HostDialogs })));

export const LOAD_FAILED_MESSAGE = "Part of the page could not be loaded. Reload the page to try again.";

/**
 * A chunk that cannot be fetched (the web host restarted with a newer build under an open tab)
 * would otherwise take the whole page down with it: only the part goes missing, and says so.
 */
class LoadFailure extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch() {
    notify.error(LOAD_FAILED_MESSAGE);
  }

  override render() {
    return this.state.failed ? null : this.props.children;
  }
}

/** Where a lazy part is placed: nothing shows while its chunk loads, nor if it fails to. */
export function LazySlot({ children }: { children: ReactNode }) {
  return (
    <LoadFailure>
      <Suspense fallback={null}>{children}</Suspense>
    </LoadFailure>
  );
}

const PREFETCH_DELAY_MS = 300;
const PREFETCH_GAP_MS = 50;
let prefetchScheduled = false;

/**
 * Fetches every lazy part once the page is idle; call it after the first frame that shows the
 * list. Later calls do nothing. A failed fetch is left for the part itself to report when used.
 */
export function prefetchLazyParts(): void {
  if (prefetchScheduled) return;
  prefetchScheduled = true;
  // One part at a time, each in an idle moment of its own: evaluating a part holds the page for
  // tens of milliseconds (the log view's terminal most), and all of them together made one pause
  // of a few frames just after the list appeared.
  const steps: Array<() => Promise<unknown>> = [
    ...Object.values(loaders),
    // The notification stack's layout motion is fetched by motion at the first notification.
    () => preloadFeatures(),
  ];
  const next = (delayMs: number) => {
    const step = steps.shift();
    if (!step) return;
    const run = () => {
      step()
        .catch(() => {})
        .finally(() => next(PREFETCH_GAP_MS));
    };
    if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(run, { timeout: 2000 });
    else window.setTimeout(run, delayMs);
  };
  next(PREFETCH_DELAY_MS);
}
