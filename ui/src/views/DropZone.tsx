import { FolderPlus, Upload } from "lucide-react";

export interface DropZoneProps {
  onPickFolder: () => void;
  /** Something is being dragged over the window. */
  isOver: boolean;
  /** The header's button form. */
  compact?: boolean;
}

/** Where folders come in: the header button, or a box that invites a drop. */
export function DropZone({ onPickFolder, isOver, compact = false }: DropZoneProps) {
  if (compact) {
    return (
      <button type="button" onClick={onPickFolder} className={headerButtonClass}>
        <FolderPlus aria-hidden className="size-3.5" />
        Add folder
      </button>
    );
  }
  return (
    <div
      className={`flex flex-col items-center justify-center gap-2 rounded-2xl border-2 border-dashed py-12 text-center transition-colors ${
        isOver ? "border-grey-100 bg-white/5" : "border-grey-800 bg-grey-900/30"
      }`}
    >
      <Upload aria-hidden className={`size-8 transition-colors ${isOver ? "text-grey-100" : "text-grey-500"}`} />
      <p className="font-medium text-grey-200">Drop a folder here</p>
      <p className="text-sm text-grey-500">
        or{" "}
        <button
          type="button"
          onClick={onPickFolder}
          className="text-grey-100 underline-offset-2 hover:underline"
        >
          browse for one
        </button>{" "}
        — we'll auto-detect the services inside.
      </p>
    </div>
  );
}

/** The header's small outlined buttons ("Ports", "Add folder"). */
export const headerButtonClass =
  "inline-flex items-center gap-1.5 rounded-lg border border-grey-800 bg-grey-900/60 px-2.5 py-1.5 text-sm text-grey-300 transition-colors hover:border-grey-700 hover:bg-grey-800";
