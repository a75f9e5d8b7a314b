import { Unplug } from "lucide-react";
import { motion } from "motion/react";
import { AppLogo } from "./AppLogo";

/**
 * What the page shows while the host refuses its token: the dashboard it holds may belong to
 * another store, so none of it is shown, only where to go instead.
 */
export function HostRefused() {
  return (
    <main className="flex min-h-full items-center justify-center px-6 py-16">
      <motion.div
        initial={{ opacity: 0, y: 8 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: 0.25, ease: "easeOut" }}
        className="flex max-w-md flex-col items-center gap-5 rounded-2xl border border-grey-800 bg-grey-900/40 px-8 py-10 text-center"
      >
        <div className="relative flex size-16 items-center justify-center rounded-2xl border border-grey-800 bg-grey-900/50">
          <AppLogo className="size-10 text-grey-500" />
          <span className="absolute -right-2 -bottom-2 flex size-7 items-center justify-center rounded-full border border-grey-800 bg-grey-950">
            <Unplug aria-hidden className="size-3.5 text-amber-400" />
          </span>
        </div>
        <p role="alert" className="text-sm leading-relaxed text-balance text-grey-200">
          This page is no longer connected to Corvel. Open the address Corvel printed when it started.
        </p>
      </motion.div>
    </main>
  );
}
