import { CornerLeftUp, Folder, House, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { errorText } from "./bridge";
import type { FolderListing, ListFolders } from "./dialogStore";

interface Props {
  list: ListFolders;
  onChoose: (path: string | null) => void;
}

function childPath(parent: string, name: string): string {
  return parent.endsWith("/") ? parent + name : `${parent}/${name}`;
}

/** The in-page folder picker of the web host: browses the host machine's folders. */
export function FolderBrowser({ list, onChoose }: Props) {
  const titleId = useId();
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // Only the answer to the latest request may change the view.
  const latest = useRef(0);
  const dialogRef = useRef<HTMLDivElement>(null);

  const go = useCallback(
    (path: string | null) => {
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

  useEffect(() => go(null), [go]);
  // Focus inside the dialog, so that Escape reaches it.
  useEffect(() => dialogRef.current?.focus(), []);

  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          onChoose(null);
        }
      }}
    >
      <div
        ref={dialogRef}
        tabIndex={-1}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className="flex max-h-[70vh] w-full max-w-lg flex-col rounded-xl outline-none border border-grey-800 bg-grey-900 shadow-2xl"
      >
        <div className="border-b border-grey-800 px-5 pt-4 pb-3">
          <h2 id={titleId} className="text-sm font-semibold text-grey-100">
            Choose a folder
          </h2>
          <div className="mt-2 flex items-center gap-2">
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
              className="min-w-0 flex-1 truncate rounded-md bg-grey-950 px-2 py-1 font-mono text-xs text-grey-300"
            >
              {listing?.path ?? "…"}
            </p>
            {loading && <LoaderCircle aria-label="Loading" className="size-4 animate-spin text-grey-500" />}
          </div>
          {error && (
            <p role="alert" className="mt-2 rounded-md border border-rose-500/30 bg-rose-500/10 px-2 py-1.5 text-xs text-rose-100">
              {error}
            </p>
          )}
        </div>
        <ul aria-label="Folders" className="min-h-32 flex-1 overflow-y-auto px-2 py-2">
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
        <div className="flex justify-end gap-2 border-t border-grey-800 px-5 py-3">
          <button
            type="button"
            onClick={() => onChoose(null)}
            className="rounded-lg border border-grey-700 px-3 py-1.5 text-xs font-medium text-grey-300 hover:bg-grey-800"
          >
            Cancel
          </button>
          <button
            type="button"
            disabled={!listing || loading}
            onClick={() => listing && onChoose(listing.path)}
            className="rounded-lg bg-grey-100 px-3 py-1.5 text-xs font-semibold text-grey-950 hover:bg-grey-200 disabled:opacity-40"
          >
            Choose this folder
          </button>
        </div>
      </div>
    </div>
  );
}
