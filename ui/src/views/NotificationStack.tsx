import { CircleCheck, CircleX, Info, X, type LucideIcon } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useNotificationStore, type NotificationKind } from "../state/notificationStore";

const looks: Record<NotificationKind, { icon: LucideIcon; row: string; icon_: string }> = {
  success: { icon: CircleCheck, row: "border-grey-700 bg-grey-900 text-grey-100", icon_: "text-grey-200" },
  error: { icon: CircleX, row: "border-rose-500/30 bg-rose-500/10 text-rose-100", icon_: "text-rose-400" },
  info: { icon: Info, row: "border-grey-700 bg-grey-900 text-grey-100", icon_: "text-grey-400" },
};

const hidden = { opacity: 0, x: 40, scale: 0.95 };

/** The page's transient notifications, newest at the bottom, above everything else. */
export function NotificationStack() {
  const toasts = useNotificationStore((s) => s.toasts);
  const dismiss = useNotificationStore((s) => s.dismiss);

  return (
    <div
      className="pointer-events-none fixed right-4 bottom-4 z-50 flex w-[min(24rem,calc(100vw-2rem))] flex-col gap-2"
    >
      <AnimatePresence initial={false}>
        {toasts.map((toast) => {
          const look = looks[toast.kind];
          const Icon = look.icon;
          return (
            <motion.div
              key={toast.id}
              layout
              role={toast.kind === "error" ? "alert" : "status"}
              initial={hidden}
              animate={{ opacity: 1, x: 0, scale: 1 }}
              exit={hidden}
              transition={{ duration: 0.18, ease: "easeOut" }}
              className={`pointer-events-auto flex items-start gap-2.5 rounded-lg border px-3 py-2.5 shadow-2xl backdrop-blur-[8px] ${look.row}`}
            >
              <Icon aria-hidden className={`mt-px size-4 shrink-0 ${look.icon_}`} />
              <p className="min-w-0 flex-1 text-xs leading-relaxed break-words">{toast.message}</p>
              <button
                type="button"
                aria-label="Dismiss"
                onClick={() => dismiss(toast.id)}
                className="-my-0.5 -mr-1 rounded p-0.5 text-grey-500 hover:bg-grey-800 hover:text-grey-200"
              >
                <X aria-hidden className="size-3.5" />
              </button>
            </motion.div>
          );
        })}
      </AnimatePresence>
    </div>
  );
}
