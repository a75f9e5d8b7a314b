// Starts the core refused because another process holds the service's port. The row offers to
// free the port or to start anyway until the service next starts or is seen running; the
// project store, where start answers and run states enter, keeps this book up to date.

import { create } from "zustand";
import type { ServiceState } from "./types";

export interface StartRefusal {
  port: number;
  /** The core's text, naming the holder when it could tell. */
  message: string;
}

// "Port 3000 is already in use", with " by node (pid 41)" or " by web in Shop" when known.
const BUSY_PORT = /^Port (\d+) is already in use(?: by .+)?$/;

/** The refusal a failed start's error text tells of, or null for any other failure. */
export function busyPortRefusal(message: string): StartRefusal | null {
  const match = BUSY_PORT.exec(message);
  return match ? { port: Number(match[1]), message } : null;
}

interface StartRefusalStore {
  /** Per service id: why its last start was refused; no entry otherwise. */
  refusals: Record<string, StartRefusal>;
  refuse: (serviceId: string, refusal: StartRefusal) => void;
  clear: (serviceId: string) => void;
  /** Drops the refusals of services that now run. */
  followStates: (states: Readonly<Record<string, ServiceState | undefined>>) => void;
}

export const useStartRefusals = create<StartRefusalStore>((set) => ({
  refusals: {},
  refuse: (serviceId, refusal) => set((s) => ({ refusals: { ...s.refusals, [serviceId]: refusal } })),
  clear: (serviceId) =>
    set((s) => {
      if (!(serviceId in s.refusals)) return s;
      const { [serviceId]: _gone, ...rest } = s.refusals;
      return { refusals: rest };
    }),
  followStates: (states) =>
    set((s) => {
      const ids = Object.keys(s.refusals);
      // Refusals are rare: usually there is nothing to look at.
      if (!ids.some((id) => states[id]?.status === "running")) return s;
      return { refusals: Object.fromEntries(Object.entries(s.refusals).filter(([id]) => states[id]?.status !== "running")) };
    }),
}));
