// Puts a store back as the page creates it, so no test sees another's counters or flags.

import type { StoreApi } from "zustand";

/**
 * Replaces the whole state, actions included, with the store's initial one. Tests that let real
 * notification timers run reset only the toasts instead: a timer left by an earlier test would
 * otherwise dismiss a new toast that got the same id again.
 */
export function resetStore<T>(store: StoreApi<T>): void {
  store.setState(store.getInitialState(), true);
}
