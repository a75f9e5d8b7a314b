// The page's first requests go out as soon as its script runs, before React's first commit:
// status events are subscribed before the first list_service_states (a status between the two
// would otherwise be lost), and the first render waits briefly for the answers so that the first
// frame already shows the list instead of "Loading projects…".

import { isInsideHost } from "../host/bridge";
import { markNextFrame } from "../host/startupMarks";
import { subscribeServiceStatus, useProjectStore } from "./projectStore";

let begun = false;

/** Whether the page's first load has been started here (the main view then leaves it alone). */
export function firstLoadBegun(): boolean {
  return begun;
}

/** Resolves once the first list is in the store (or its load failed). */
function listed(): Promise<void> {
  return new Promise((resolve) => {
    const store = useProjectStore;
    if (!store.getState().loading) {
      resolve();
      return;
    }
    const end = store.subscribe((s) => {
      if (s.loading) return;
      end();
      resolve();
    });
  });
}

/** Subscribes to the run states and sends the first listing, once per page. Resolves when the
 * list is in the store. */
export function beginFirstLoad(): Promise<void> {
  if (begun || !isInsideHost()) return Promise.resolve();
  begun = true;
  subscribeServiceStatus(); // for the page's life
  void useProjectStore.getState().load();
  const done = listed();
  void done.then(() => markNextFrame("list-frame"));
  return done;
}

/** Resolves with the first list, or after `waitMs` when the core is slow to answer. */
export function firstListOrTimeout(list: Promise<void>, waitMs: number): Promise<void> {
  return Promise.race([list, new Promise<void>((resolve) => setTimeout(resolve, waitMs))]);
}
