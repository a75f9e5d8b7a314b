import { TriangleAlert } from "lucide-react";
import { useId, useRef } from "react";
import { Modal } from "../primitives/Modal";
import type { ConfirmOptions } from "./dialogStore";

interface Props {
  /** The question on screen; null closes the dialog. */
  options: ConfirmOptions | null;
  /** Changes with every question, so that the next one enters as a new dialog. */
  requestId?: number;
  onAnswer: (confirmed: boolean) => void;
}

/** The in-page stand-in for the host's warning dialog. Escape cancels. */
export function ConfirmDialog({ options, requestId, onAnswer }: Props) {
  // One id per question: the leaving dialog and the next one are on screen together for a moment.
  const messageId = `${useId()}-${requestId ?? 0}`;
  // The harmless answer has the focus, so Enter alone never confirms a destructive step.
  const cancelRef = useRef<HTMLButtonElement>(null);

  return (
    <Modal
      open={options !== null}
      frameKey={requestId}
      layer="host"
      role="alertdialog"
      width="sm"
      title={options?.title ?? ""}
      describedBy={messageId}
      initialFocus={cancelRef}
      onClose={() => onAnswer(false)}
      footer={
        options && (
          <>
            <button
              ref={cancelRef}
              type="button"
              onClick={() => onAnswer(false)}
              className="rounded-lg px-3 py-1.5 text-sm text-grey-400 hover:bg-grey-800 hover:text-grey-100"
            >
              {options.cancelLabel}
            </button>
            <button
              type="button"
              onClick={() => onAnswer(true)}
              className="rounded-lg border border-rose-500/30 bg-rose-500/10 px-3 py-1.5 text-sm font-medium text-rose-400 hover:bg-rose-500/20"
            >
              {options.okLabel}
            </button>
          </>
        )
      }
    >
      {options && (
        <div className="flex gap-3 px-5 py-4">
          <div className="flex size-9 shrink-0 items-center justify-center rounded-full bg-amber-500/10">
            <TriangleAlert aria-hidden className="size-4.5 text-amber-400" />
          </div>
          <p id={messageId} className="min-w-0 pt-2 text-sm leading-relaxed whitespace-pre-line text-grey-300">
            {options.message}
          </p>
        </div>
      )}
    </Modal>
  );
}
