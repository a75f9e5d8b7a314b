import { CornerLeftUp, Folder, House, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Modal } from "../primitives/Modal";
import { errorText } from "./bridge";
import type { FolderListing, ListFolders } from "./dialogStore";

interface Props {
  /** Lists the host machine's folders; null closes the browser. */
  list: ListFolders | null;
  /** Changes with every request, so that each one starts again from the home folder. */
  requestId?: number;
  onChoose: (path: string | null) => void;
}

function childPath(parent: string, name: string): string {
  return parent.endsWith("/") ? parent + name : `${parent}/${name}`;
}

/** The in-page folder picker of the web host: browses the host machine's folders. */
export function FolderBrowser({ list, requestId, onChoose }: Props) {
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // Only the answer to the latest request may change the view.
  const latest = useRef(0);

  const go = useCallback(
    (path: string | null) => {
      if (!list) return;
      const request = ++latest.current;
      setLoading(true);
      setError(null);
      list(path).then(
        (answer) => {
          if (request !== latest.current) return;
          setListing(answer);
          setLoading(false);
        },
        (e: unknown) => {
          if (request !== latest.current) return;
          setError(errorText(e));
          setLoading(false);
        },
      );
    },
    [list],
  );

  useEffect(() => {
    if (!list) return;
    setListing(null);
    go(null);
  }, [go, list, requestId]);

  return (
    <Modal
      open={list !== null}
      frameKey={requestId}
      layer="host"
      width="lg"
      title="Choose a folder"
      subtitle="Folders on the machine that runs Corvel"
      onClose={() => onChoose(null)}
      footer={
        <>
          <button
            type="button"
            onClick={() => onChoose(null)}
            className="rounded-lg px-3 py-1.5 text-sm text-grey-400 hover:bg-grey-800 hover:text-grey-100"
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={!listing || loading}
            onClick={() => listing && onChoose(listing.path)}
            className="rounded-lg bg-grey-100 px-3.5 py-1.5 text-sm font-medium text-grey-950 hover:bg-white disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-grey-100"
          >
            Choose this folder
          </button>
        </>
      }
    >
      <div className="flex flex-col gap-2 px-5 pt-4">
        <div className="flex items-center gap-2">
          <button
            type="button"
            aria-label="Home folder"
            title="Home folder"
            onClick={() => go(null)}
            className="rounded-md p-1.5 text-grey-400 hover:bg-grey-800 hover:text-grey-200"
          >
            <House aria-hidden className="size-4" />
          </button>
          <button
            type="button"
            aria-label="Parent folder"
            title="Parent folder"
            disabled={!listing?.parent}
            onClick={() => listing?.parent && go(listing.parent)}
            className="rounded-md p-1.5 text-grey-400 hover:bg-grey-800 hover:text-grey-200 disabled:opacity-40 disabled:hover:bg-transparent"
          >
            <CornerLeftUp aria-hidden className="size-4" />
          </button>
          <p
            data-testid="folder-path"
            className="min-w-0 flex-1 truncate rounded-md bg-grey-950 px-2 py-1 font-mono text-xs text-grey-300 select-text"
          >
            {listing?.path ?? "…"}
          </p>
          {loading && <LoaderCircle aria-label="Loading" className="size-4 animate-spin text-grey-500" />}
        </div>
        {error && (
          <p role="alert" className="rounded-md border border-rose-500/30 bg-rose-500/10 px-2 py-1.5 text-xs text-rose-100">
            {error}
          </p>
        )}
      </div>
      <ul aria-label="Folders" className="max-h-[50vh] min-h-32 overflow-y-auto px-3 py-3">
        {listing && listing.folders.length === 0 && (
          <li className="px-3 py-6 text-center text-xs text-grey-500">No folders here</li>
        )}
        {listing?.folders.map((name) => (
          <li key={name}>
            <button
              type="button"
              onClick={() => go(childPath(listing.path, name))}
              className="flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-sm text-grey-200 hover:bg-grey-800"
            >
              <Folder aria-hidden className="size-4 shrink-0 text-grey-500" />
              <span className="truncate">{name}</span>
            </button>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
