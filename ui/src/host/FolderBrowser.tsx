import { Clock, CornerLeftUp, Folder, House, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { Modal } from "../primitives/Modal";
import { errorText } from "./bridge";
import type { FolderListing, ListFolders } from "./dialogStore";
import { recentFolders } from "./recentFolders";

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
  const [typed, setTyped] = useState("");
  const [showHidden, setShowHidden] = useState(false);
  const [recent, setRecent] = useState<string[]>([]);
  // Only the answer to the latest request may change the view.
  const latest = useRef(0);
  const ids = { path: useId(), error: useId(), hidden: useId() };

  const go = useCallback(
    (path: string | null, hidden: boolean) => {
      if (!list) return;
      const request = ++latest.current;
      setLoading(true);
      setError(null);
      list(path, hidden ? { showHidden: true } : undefined).then(
        (answer) => {
          if (request !== latest.current) return;
          setListing(answer);
          // The bar above shows where the browser is; the field is only for going elsewhere.
          setTyped("");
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
  const open = (path: string | null) => go(path, showHidden);

  useEffect(() => {
    if (!list) return;
    setListing(null);
    setTyped("");
    setShowHidden(false);
    setRecent(recentFolders());
    go(null, false);
  }, [go, list, requestId]);

  const toggleHidden = (hidden: boolean) => {
    setShowHidden(hidden);
    go(listing?.path ?? null, hidden);
  };
  const onlyHidden = listing !== null && listing.folders.length === 0 && (listing.hiddenFolders ?? 0) > 0;
  const hiddenToggle = (
    <label htmlFor={ids.hidden} className="flex shrink-0 items-center gap-1.5 text-xs text-grey-400 select-none">
      <input
        id={ids.hidden}
        type="checkbox"
        checked={showHidden}
        onChange={(e) => toggleHidden(e.target.checked)}
        className="size-3.5 accent-grey-300"
      />
      Show hidden folders
    </label>
  );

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
        {recent.length > 0 && (
          <section aria-labelledby={`${ids.path}-recent`} className="flex flex-col gap-1">
            <h3 id={`${ids.path}-recent`} className="text-[11px] font-medium tracking-wide text-grey-500 uppercase">
              Recent
            </h3>
            <ul aria-label="Recent" className="flex flex-col">
              {recent.map((path) => (
                <li key={path}>
                  <button
                    type="button"
                    title={`Choose ${path}`}
                    onClick={() => onChoose(path)}
                    className="flex w-full items-center gap-2 rounded-md px-2 py-1 text-left font-mono text-xs text-grey-300 hover:bg-grey-800 hover:text-grey-100"
                  >
                    <Clock aria-hidden className="size-3.5 shrink-0 text-grey-500" />
                    <span className="truncate">{path}</span>
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
        <div className="flex items-center gap-2">
          <button
            type="button"
            aria-label="Home folder"
            title="Home folder"
            onClick={() => open(null)}
            className="rounded-md p-1.5 text-grey-400 hover:bg-grey-800 hover:text-grey-200"
          >
            <House aria-hidden className="size-4" />
          </button>
          <button
            type="button"
            aria-label="Parent folder"
            title="Parent folder"
            disabled={!listing?.parent}
            onClick={() => listing?.parent && open(listing.parent)}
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
        <form
          className="flex items-center gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            if (typed.trim() !== "") open(typed.trim());
          }}
        >
          <input
            id={ids.path}
            type="text"
            aria-label="Folder path"
            aria-describedby={error ? ids.error : undefined}
            aria-invalid={error !== null}
            placeholder="Type or paste a path, then Enter"
            spellCheck={false}
            autoComplete="off"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            className="min-w-0 flex-1 rounded-md border border-grey-800 bg-grey-950 px-2 py-1.5 font-mono text-xs text-grey-200 placeholder:text-grey-600 focus:border-grey-600 focus:outline-none"
          />
          {!onlyHidden && hiddenToggle}
        </form>
        {error && (
          <p
            id={ids.error}
            role="alert"
            className="rounded-md border border-rose-500/30 bg-rose-500/10 px-2 py-1.5 text-xs text-rose-100"
          >
            {error}
          </p>
        )}
      </div>
      <ul aria-label="Folders" className="max-h-[50vh] min-h-32 overflow-y-auto px-3 py-3">
        {onlyHidden && (
          <li className="flex items-center justify-center gap-4 px-3 py-6 text-xs text-grey-500">
            Only hidden folders here
            {hiddenToggle}
          </li>
        )}
        {listing && listing.folders.length === 0 && !onlyHidden && (
          <li className="px-3 py-6 text-center text-xs text-grey-500">No folders here</li>
        )}
        {listing?.folders.map((name) => (
          <li key={name}>
            <button
              type="button"
              onClick={() => open(childPath(listing.path, name))}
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
