import { TriangleAlert } from "lucide-react";
import { useEffect, useId, useRef } from "react";
import type { ConfirmOptions } from "./dialogStore";

interface Props {
  options: ConfirmOptions;
  onAnswer: (confirmed: boolean) => void;
}

/** The in-page stand-in for the host's warning dialog. Escape cancels. */
export function ConfirmDialog({ options, onAnswer }: Props) {
  const titleId = useId();
  const messageId = useId();
  const cancelRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    // The harmless answer has the focus, so Enter alone never confirms a destructive step.
    cancelRef.current?.focus();
  }, []);

  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          onAnswer(false);
        }
      }}
    >
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={messageId}
        className="w-full max-w-sm rounded-xl border border-grey-800 bg-grey-900 p-5 shadow-2xl"
      >
        <div className="flex gap-3">
          <div className="flex size-9 shrink-0 items-center justify-center rounded-full bg-amber-500/10">
            <TriangleAlert aria-hidden className="size-4.5 text-amber-400" />
          </div>
          <div className="min-w-0 pt-0.5">
            <h2 id={titleId} className="text-sm font-semibold text-grey-100">
              {options.title}
            </h2>
            <p id={messageId} className="mt-1.5 text-xs leading-relaxed whitespace-pre-line text-grey-400">
              {options.message}
            </p>
          </div>
        </div>
        <div className="mt-5 flex justify-end gap-2">
          <button
            ref={cancelRef}
            type="button"
            onClick={() => onAnswer(false)}
            className="rounded-lg border border-grey-700 px-3 py-1.5 text-xs font-medium text-grey-300 hover:bg-grey-800"
          >
            {options.cancelLabel}
          </button>
          <button
            type="button"
            onClick={() => onAnswer(true)}
            className="rounded-lg border border-rose-500/30 bg-rose-500/10 px-3 py-1.5 text-xs font-medium text-rose-400 hover:bg-rose-500/20"
          >
            {options.okLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
