// Resource usage of the running services: the core's samples, the last 60 of each service's
// current run. They enter in one place, beside the run states: subscribeServiceStatus feeds the
// events, and the run-state loads of projectStore seed each running service's history.

import { create } from "zustand";
import { backendClient } from "./backendClient";
import { isFinal } from "./runStates";
import type { ServiceState, ServiceUsage } from "./types";

/** Two minutes at one sample every 2 s, as many as the core keeps. */
export const USAGE_SAMPLES = 60;

interface UsageBook {
  /** Per service id: its current run's samples, oldest first; no entry while none is known. */
  samples: Record<string, readonly ServiceUsage[]>;
  /** Per service id: the run (pid and start time) its samples belong to. */
  runs: Record<string, string>;
  /** Samples received per service, so a seed's answer can tell which arrived while it was asked. */
  received: Record<string, number>;
  /** Counts the ends and new beginnings of runs; a seed remembers the count when it is sent. */
  clock: number;
  /** The clock at each service's latest end or new run. */
  resetAt: Record<string, number>;
}

interface UsageStore extends UsageBook {
  addSample: (sample: ServiceUsage) => void;
  /** Follows a "service-status" event: a run that ends or a new run drops the samples. */
  followState: (state: ServiceState) => void;
  /** Replaces the history by the core's, for these running services; drops every other one. */
  seed: (running: readonly ServiceState[]) => Promise<void>;
}

const runOf = (state: ServiceState) => `${state.pid ?? ""}@${state.startedAt ?? ""}`;

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!(key in map)) return map;
  const { [key]: _gone, ...rest } = map;
  return rest;
}

function only<T>(map: Record<string, T>, keys: ReadonlySet<string>): Record<string, T> {
  return Object.fromEntries(Object.entries(map).filter(([key]) => keys.has(key)));
}

const emptyUsage: UsageBook = { samples: {}, runs: {}, received: {}, clock: 0, resetAt: {} };

export const useUsageStore = create<UsageStore>((set, get) => {
  /** The core's history, then what arrived live while it was asked and is not in it. */
  const merge = (id: string, history: readonly ServiceUsage[], sent: { clock: number; received: number }) =>
    set((s) => {
      // The run ended or another began since: the answer is of a run that is gone.
      if ((s.resetAt[id] ?? 0) > sent.clock) return s;
      const current = s.samples[id] ?? [];
      const arrived = Math.min(current.length, (s.received[id] ?? 0) - sent.received);
      const known = new Set(history.map((h) => h.timestamp));
      const live = arrived > 0 ? current.slice(-arrived).filter((h) => !known.has(h.timestamp)) : [];
      return { samples: { ...s.samples, [id]: [...history, ...live].slice(-USAGE_SAMPLES) } };
    });

  return {
    ...emptyUsage,

    addSample: (sample) =>
      set((s) => {
        const id = sample.serviceId;
        const samples = [...(s.samples[id] ?? []), sample].slice(-USAGE_SAMPLES);
        return { samples: { ...s.samples, [id]: samples }, received: { ...s.received, [id]: (s.received[id] ?? 0) + 1 } };
      }),

    followState: (state) =>
      set((s) => {
        const id = state.serviceId;
        const ended = isFinal(state);
        // A "running" state of the same run (the restart count dropped after 30 s) keeps them.
        if (!ended && (state.status !== "running" || s.runs[id] === runOf(state))) return s;
        const clock = s.clock + 1;
        return {
          samples: without(s.samples, id),
          runs: ended ? without(s.runs, id) : { ...s.runs, [id]: runOf(state) },
          clock,
          resetAt: { ...s.resetAt, [id]: clock },
        };
      }),

    seed: async (running) => {
      const ids = new Set(running.map((state) => state.serviceId));
      // Samples of another run than the listed one are dropped now; the others wait for the answer.
      set((s) => {
        const samples = only(s.samples, ids);
        const runs: Record<string, string> = {};
        for (const state of running) {
          runs[state.serviceId] = runOf(state);
          if (s.runs[state.serviceId] !== runOf(state)) delete samples[state.serviceId];
        }
        return { samples, runs };
      });
      const book = get();
      await Promise.all(
        running.map(async ({ serviceId: id }) => {
          const sent = { clock: book.clock, received: book.received[id] ?? 0 };
          try {
            merge(id, await backendClient.getServiceUsage(id), sent);
          } catch {
            // The live samples fill the history again.
          }
        }),
      );
    },
  };
});
