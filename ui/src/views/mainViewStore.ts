// The main view's own state: what is under review, being edited or open. Dialogs and panels
// select from here what they show, so the main view does not re-render for them.

import { create } from "zustand";
import type { DetectionResult, Project, Service } from "../state/types";

export interface EditTarget {
  project: Project;
  service: Service;
}

interface MainViewStore {
  /** The detection under review; while set, the detection dialog is open. */
  heldDetection: DetectionResult | null;
  /** True while a detect_services call is in flight. */
  analyzing: boolean;
  /** While set, the service edit dialog is open. */
  editTarget: EditTarget | null;
  /** True while the ports panel is open. */
  portsOpen: boolean;
  /** Set once the user confirmed quitting; never reset. */
  quitConfirmed: boolean;
  /** True while something is dragged over the window. */
  dragOver: boolean;

  holdDetection: (detection: DetectionResult | null) => void;
  setAnalyzing: (analyzing: boolean) => void;
  setEditTarget: (target: EditTarget | null) => void;
  setPortsOpen: (open: boolean) => void;
  confirmQuit: () => void;
  setDragOver: (over: boolean) => void;
}

export const useMainViewStore = create<MainViewStore>((set) => ({
  heldDetection: null,
  analyzing: false,
  editTarget: null,
  portsOpen: false,
  quitConfirmed: false,
  dragOver: false,

  holdDetection: (heldDetection) => set({ heldDetection }),
  setAnalyzing: (analyzing) => set({ analyzing }),
  setEditTarget: (editTarget) => set({ editTarget }),
  setPortsOpen: (portsOpen) => set({ portsOpen }),
  confirmQuit: () => set({ quitConfirmed: true }),
  setDragOver: (dragOver) => set({ dragOver }),
}));
