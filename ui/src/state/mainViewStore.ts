// The main view's own state: what is under review, being edited or open. Dialogs and panels
// select from here what they show, so the main view does not re-render for them.

import { create } from "zustand";
import type { DetectionResult, Project, Service } from "./types";

export interface EditTarget {
  project: Project;
  service: Service;
}

interface MainViewStore {
  /** The detection under review; while set, the detection dialog is open. */
  heldDetection: DetectionResult | null;
  /**
   * How many detect_services calls are in flight. They are not serialised: the last answer to
   * arrive is the one held, and the page shows it is analyzing while any of them runs.
   */
  detectionsInFlight: number;
  /** While set, the service edit dialog is open. */
  editTarget: EditTarget | null;
  /** True while the ports panel is open. */
  portsOpen: boolean;
  /** Set once the user confirmed quitting; never reset. */
  quitConfirmed: boolean;
  /** True while a close request is being answered; another one meanwhile asks nothing. */
  answeringClose: boolean;
  /** True while something is dragged over the window. */
  dragOver: boolean;
  /**
   * The service whose log was asked for from outside its card (a crash notification); the card
   * holding it opens it. Each request has its own seq, so the same service can be asked again.
   */
  logRequest: { serviceId: string; seq: number } | null;

  holdDetection: (detection: DetectionResult | null) => void;
  detectionStarted: () => void;
  detectionEnded: () => void;
  setEditTarget: (target: EditTarget | null) => void;
  setPortsOpen: (open: boolean) => void;
  confirmQuit: () => void;
  setAnsweringClose: (answering: boolean) => void;
  setDragOver: (over: boolean) => void;
  openLogFor: (serviceId: string) => void;
}

/** Whether the page shows that it is analyzing a folder. */
export const isAnalyzing = (s: Pick<MainViewStore, "detectionsInFlight">) => s.detectionsInFlight > 0;

export const useMainViewStore = create<MainViewStore>((set) => ({
  heldDetection: null,
  detectionsInFlight: 0,
  editTarget: null,
  portsOpen: false,
  quitConfirmed: false,
  answeringClose: false,
  dragOver: false,
  logRequest: null,

  holdDetection: (heldDetection) => set({ heldDetection }),
  detectionStarted: () => set((s) => ({ detectionsInFlight: s.detectionsInFlight + 1 })),
  // A store reset forgets calls still in flight; their ends must not take the count below zero.
  detectionEnded: () => set((s) => ({ detectionsInFlight: Math.max(0, s.detectionsInFlight - 1) })),
  setEditTarget: (editTarget) => set({ editTarget }),
  setPortsOpen: (portsOpen) => set({ portsOpen }),
  confirmQuit: () => set({ quitConfirmed: true }),
  setAnsweringClose: (answeringClose) => set({ answeringClose }),
  setDragOver: (dragOver) => set({ dragOver }),
  openLogFor: (serviceId) => set((s) => ({ logRequest: { serviceId, seq: (s.logRequest?.seq ?? 0) + 1 } })),
}));
