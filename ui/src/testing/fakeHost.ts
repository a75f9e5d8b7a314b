// A stand-in for the bridge that the host installs, recording what the page sends.

import type { CorvelHost, HostKind } from "../host/bridge";

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  host: CorvelHost;
  calls: { name: string; args: Record<string, unknown> | undefined }[];
  /** Delivers an event to the page's current listeners. */
  emit: (event: string, payload: unknown) => void;
  listenerCount: (event: string) => number;
}

/**
 * Installs a bridge of the given kind whose commands answer through `handlers`. A command
 * without a handler fails as the core does for unknown names.
 */
export function installFakeHost(kind: HostKind, handlers: Record<string, Handler> = {}): FakeHost {
  const calls: FakeHost["calls"] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const host: CorvelHost = {
    kind,
    invoke: async (name, args) => {
      calls.push({ name, args });
      const handler = handlers[name];
      if (!handler) throw new Error(`Command ${name} not found`);
      return handler(args ?? {});
    },
    listen: async (event, handler) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      // Wrapped, so that the same handler subscribed twice counts twice.
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      return () => set.delete(entry);
    },
  };
  window.__CORVEL_HOST__ = host;
  return {
    host,
    calls,
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h(payload)),
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
}

/** A promise with its settle functions, to decide when an answer arrives. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
