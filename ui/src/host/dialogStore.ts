// Dialogs that the page draws itself where the host has no native ones (the web host, or an
// ordinary browser). Callers get a promise; <HostDialogs /> shows one request at a time, in order.

import { create } from "zustand";

export interface ConfirmOptions {
  title: string;
  message: string;
  okLabel: string;
  cancelLabel: string;
}

export interface FolderListing {
  path: string;
  parent: string | null;
  folders: string[];
  /** How many of its sub-folders are hidden (listed only when asked for). */
  hiddenFolders?: number;
}

export interface ListOptions {
  showHidden?: boolean;
}

/** Lists a folder's sub-folders; null means the home folder. */
export type ListFolders = (path: string | null, options?: ListOptions) => Promise<FolderListing>;

export type DialogRequest =
  | { id: number; kind: "confirm"; options: ConfirmOptions; settle: (ok: boolean) => void }
  | { id: number; kind: "folder"; list: ListFolders; settle: (path: string | null) => void };

type NewRequest =
  | { kind: "confirm"; options: ConfirmOptions; settle: (ok: boolean) => void }
  | { kind: "folder"; list: ListFolders; settle: (path: string | null) => void };

interface DialogStore {
  requests: DialogRequest[];
  /** The last id handed out; ids are never reused, so each request gets a fresh dialog. */
  lastId: number;
  open: (request: NewRequest) => void;
  close: (id: number) => void;
}

export const useDialogStore = create<DialogStore>((set) => ({
  requests: [],
  lastId: 0,
  open: (request) =>
    set((s) => {
      const id = s.lastId + 1;
      return { lastId: id, requests: [...s.requests, { ...request, id } as DialogRequest] };
    }),
  close: (id) => set((s) => ({ requests: s.requests.filter((r) => r.id !== id) })),
}));

/** Asks in an in-page dialog; true when the confirm button was pressed. */
export function confirmInPage(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    useDialogStore.getState().open({ kind: "confirm", options, settle: resolve });
  });
}

/** Lets the user browse folders in an in-page dialog; null when cancelled. */
export function browseFolderInPage(list: ListFolders): Promise<string | null> {
  return new Promise((resolve) => {
    useDialogStore.getState().open({ kind: "folder", list, settle: resolve });
  });
}
