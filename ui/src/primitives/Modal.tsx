// The one modal frame of the page: overlay, dialog box, header, body and footer. The dialogs,
// the ports panel and the web host's in-page dialogs all draw themselves inside it, so they
// share motion, keyboard and focus behaviour and stack in one known order.

import { X } from "lucide-react";
import { AnimatePresence, motion, useIsPresent } from "motion/react";
import { useEffect, useId, useRef, useState, type ReactNode, type RefObject } from "react";

const OVERLAY_EASE = [0.25, 0.1, 0.35, 1] as const;

// Each box stays inside the window; a body taller than the room left scrolls (ModalBody).
const WIDTHS = {
  sm: "max-w-sm max-h-full",
  md: "max-w-md max-h-full",
  lg: "max-w-lg max-h-full",
  xl: "max-w-2xl max-h-[80vh]",
} as const;

export interface ModalProps {
  /** Shown while true; turning false plays the closing motion. */
  open: boolean;
  /** Heading of the dialog and its accessible name. */
  title: string;
  /** The line under the title (also the dialog's description unless `describedBy` is given). */
  subtitle?: ReactNode;
  /** Close button and Escape anywhere in the window. */
  onClose: () => void;
  /** Body blocks (wrap them in <ModalBody> for the usual spacing). */
  children: ReactNode;
  /** Contents of the footer bar, laid out at its right end; no footer bar when left out. */
  footer?: ReactNode;
  /** Makes the box a form; called on submit with the browser's own submission prevented. */
  onSubmit?: () => void;
  /** Extra header buttons, placed before the close button. */
  headerActions?: ReactNode;
  /** Box width: sm 24rem, md 28rem (default), lg 32rem, each at most the window's height; xl 42rem at most 80 % of it. */
  width?: keyof typeof WIDTHS;
  /** "host" stands for a native dialog: it stacks above page dialogs and takes Escape from them. */
  layer?: "page" | "host";
  /** "alertdialog" for confirmations. */
  role?: "dialog" | "alertdialog";
  /** Id of the element that describes the dialog, instead of the subtitle. */
  describedBy?: string;
  /** Receives focus on open; the box itself otherwise. */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Scale the box grows from (0.95 unless told). */
  scaleFrom?: number;
  /** Cut the subtitle to one line with an ellipsis (true unless told). */
  truncateSubtitle?: boolean;
  /** Colours of the close button; the ports panel's head buttons are lighter than a dialog's. */
  closeTone?: "dialog" | "panel";
  /** A new key replaces the dialog: the old one leaves while the new one enters. */
  frameKey?: string | number;
}

/** Blocks of a dialog's body, 1rem apart; scrolls between the header and footer in a short window. */
export function ModalBody({ children }: { children: ReactNode }) {
  // Blocks keep their height (a list that scrolls by itself would shrink first); the body scrolls.
  return <div className="flex min-h-0 flex-col gap-4 overflow-y-auto px-5 py-4 [&>*]:shrink-0">{children}</div>;
}

/** The usual footer pair: "Cancel" and the primary submit button of a form dialog. */
export function ModalActions({
  onCancel,
  busy = false,
  submitLabel,
  submitDisabled = false,
}: {
  onCancel: () => void;
  /** Disables both buttons (a submit in flight). */
  busy?: boolean;
  submitLabel: string;
  submitDisabled?: boolean;
}) {
  return (
    <>
      <button
        type="button"
        onClick={onCancel}
        disabled={busy}
        className="rounded-lg px-3 py-1.5 text-sm text-grey-400 hover:bg-grey-800 hover:text-grey-100 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent disabled:hover:text-grey-400"
      >
        Cancel
      </button>
      <button
        type="submit"
        disabled={busy || submitDisabled}
        className="rounded-lg bg-grey-100 px-3.5 py-1.5 text-sm font-medium text-grey-950 hover:bg-white disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-grey-100"
      >
        {submitLabel}
      </button>
    </>
  );
}

/** The warning notice used inside dialogs. */
export function WarningNotice({ icon, children }: { icon?: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-start gap-2 rounded-lg border border-amber-500/30 bg-amber-500/10 px-3 py-2 text-xs leading-relaxed text-amber-200">
      {icon}
      <p className="min-w-0">{children}</p>
    </div>
  );
}

export function Modal(props: ModalProps) {
  return (
    <AnimatePresence>{props.open && <ModalFrame key={props.frameKey ?? "modal"} {...props} />}</AnimatePresence>
  );
}

function ModalFrame({
  title,
  subtitle,
  onClose,
  children,
  footer,
  onSubmit,
  headerActions,
  width = "md",
  layer = "page",
  role = "dialog",
  describedBy,
  initialFocus,
  scaleFrom = 0.95,
  truncateSubtitle = true,
  closeTone = "dialog",
}: ModalProps) {
  const titleId = useId();
  const subtitleId = useId();
  const boxRef = useRef<HTMLElement>(null);
  const isPresent = useIsPresent();
  // Read during the first render, before this dialog takes the focus.
  const [returnFocus] = useState(() =>
    typeof document === "undefined" ? null : (document.activeElement as HTMLElement | null),
  );

  // The latest onClose without re-subscribing on every render.
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  });

  useEffect(() => {
    if (!isPresent) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // A native dialog would have the keyboard to itself; the page's dialogs under it wait.
      if (layer === "host") e.stopImmediatePropagation();
      closeRef.current();
    };
    // Capture on the window runs before any bubbling listener, so the host layer goes first.
    window.addEventListener("keydown", onKey, layer === "host");
    return () => window.removeEventListener("keydown", onKey, layer === "host");
  }, [isPresent, layer]);

  useEffect(() => {
    // Only on opening: later renders must not pull the focus back.
    (initialFocus?.current ?? boxRef.current)?.focus();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // Closing (the start of the leave motion, or removal without one) gives the focus back.
  useEffect(() => {
    if (!isPresent) return;
    const box = boxRef.current;
    return () => {
      const active = document.activeElement;
      const stillOurs = !active || active === document.body || box?.contains(active);
      // Focus moved somewhere else on purpose (another dialog): leave it there.
      if (stillOurs && returnFocus?.isConnected) returnFocus.focus();
    };
  }, [isPresent, returnFocus]);

  const Box = onSubmit ? motion.form : motion.div;
  const boxProps = onSubmit
    ? {
        onSubmit: (e: React.FormEvent) => {
          e.preventDefault();
          onSubmit();
        },
        noValidate: true,
      }
    : {};

  return (
    <motion.div
      className={`fixed inset-0 ${layer === "host" ? "z-45" : "z-40"} flex items-center justify-center bg-black/60 p-4 backdrop-blur-[8px]`}
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.3, ease: OVERLAY_EASE }}
    >
      <Box
        ref={boxRef as never}
        {...boxProps}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={describedBy ?? (subtitle ? subtitleId : undefined)}
        tabIndex={-1}
        initial={{ opacity: 0, scale: scaleFrom }}
        animate={{ opacity: 1, scale: 1 }}
        exit={{ opacity: 0, scale: scaleFrom }}
        transition={{ duration: 0.15 }}
        className={`flex w-full ${WIDTHS[width]} flex-col overflow-hidden rounded-xl border border-grey-800 bg-grey-900 shadow-2xl outline-none`}
      >
        <header className="flex shrink-0 items-start gap-3 border-b border-grey-800 px-5 py-4">
          <div className="min-w-0 flex-1">
            <h2 id={titleId} className="text-base font-semibold text-grey-100">
              {title}
            </h2>
            {subtitle && (
              <p id={subtitleId} className={`mt-0.5 text-xs text-grey-500 ${truncateSubtitle ? "truncate" : ""}`}>
                {subtitle}
              </p>
            )}
          </div>
          {headerActions}
          <button
            type="button"
            aria-label="Close"
            title="Close"
            onClick={onClose}
            className={`-mr-1.5 rounded-md p-1.5 hover:bg-grey-800 ${
              closeTone === "panel" ? "text-grey-400 hover:text-grey-100" : "text-grey-500 hover:text-grey-300"
            }`}
          >
            <X aria-hidden className="size-4" />
          </button>
        </header>
        {children}
        {footer && (
          <footer className="flex shrink-0 items-center justify-end gap-2 border-t border-grey-800 bg-grey-950/40 px-5 py-3">
            {footer}
          </footer>
        )}
      </Box>
    </motion.div>
  );
}
