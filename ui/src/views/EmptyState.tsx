import { MousePointerClick, Sparkles, Zap, type LucideIcon } from "lucide-react";
import { motion } from "motion/react";
import { AppLogo } from "./AppLogo";
import { DropZone } from "./DropZone";
import { stackStyleFor } from "./stackStyle";

const onboarding: { icon: LucideIcon; title: string; body: string }[] = [
  { icon: MousePointerClick, title: "Drop a folder", body: "Anywhere on the window, or click browse." },
  { icon: Sparkles, title: "We auto-detect", body: "package.json, Cargo.toml, manage.py, docker-compose…" },
  { icon: Zap, title: "Run everything", body: "Start/stop services with one click. Logs streamed live." },
];

const stacks: { name: string; command: string }[] = [
  { name: "Next.js", command: "npm run dev" },
  { name: "Vite", command: "npm run dev" },
  { name: "Strapi", command: "npm run develop" },
  { name: "Docker", command: "docker compose up" },
  { name: "Django", command: "python manage.py runserver" },
  { name: "Python", command: "python main.py" },
  { name: "Rust", command: "cargo run" },
  { name: "Node", command: "npm run dev / npm start" },
];

function StackTile({ name, command }: { name: string; command: string }) {
  const { icon: Icon, color } = stackStyleFor(name);
  return (
    <li className="group flex items-center gap-3 rounded-xl border border-grey-800 bg-grey-900/40 px-3 py-2.5 transition duration-200 ease-out hover:-translate-y-0.5 hover:border-grey-700 hover:bg-grey-900/80">
      <Icon
        className="size-4 shrink-0 transition duration-200 ease-out group-hover:scale-125 group-hover:[filter:drop-shadow(0_0_10px_var(--glow))]"
        style={{ color, "--glow": color } as React.CSSProperties}
      />
      <div className="min-w-0">
        <p className="truncate text-sm font-medium text-grey-200">{name}</p>
        <p className="truncate font-mono text-[0.6875rem] text-grey-500">{command}</p>
      </div>
    </li>
  );
}

export interface EmptyStateProps {
  onPickFolder: () => void;
  isOver: boolean;
}

/** What a first start shows: what Corvel does, where to drop, and which stacks it knows. */
export function EmptyState({ onPickFolder, isOver }: EmptyStateProps) {
  return (
    <motion.section
      aria-label="Getting started"
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.25, ease: "easeOut" }}
      className="flex flex-col gap-8"
    >
      <div className="flex flex-col items-center gap-4 text-center">
        <div className="flex size-16 items-center justify-center rounded-2xl border border-grey-800 bg-grey-900/50">
          <AppLogo className="size-10 text-grey-100" />
        </div>
        <h2 className="text-2xl font-semibold tracking-tight text-grey-100">
          Your local environments, all in one place.
        </h2>
        <p className="max-w-md text-sm text-grey-400">
          Drop a project folder. Corvel detects the services inside, groups them by repo, and lets you start
          everything with one click — no config files, no terminal hopping.
        </p>
      </div>

      <DropZone onPickFolder={onPickFolder} isOver={isOver} />

      <ul className="grid grid-cols-1 gap-3 sm:grid-cols-3">
        {onboarding.map(({ icon: Icon, title, body }, i) => (
          <motion.li
            key={title}
            initial={{ opacity: 0, y: 6 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ duration: 0.25, delay: 0.1 + 0.06 * i }}
            className="rounded-xl border border-grey-800 bg-grey-900/40 p-4"
          >
            <div className="mb-3 flex size-7 items-center justify-center rounded-lg bg-white/5">
              <Icon aria-hidden className="size-3.5 text-grey-300" />
            </div>
            <h3 className="text-sm font-medium text-grey-200">{title}</h3>
            <p className="mt-1 text-xs text-grey-500">{body}</p>
          </motion.li>
        ))}
      </ul>

      <section aria-labelledby="stacks-heading">
        <div className="mb-3 flex items-baseline justify-between">
          <h3 id="stacks-heading" className="text-[0.6875rem] font-medium tracking-widest text-grey-500 uppercase">
            Auto-detected stacks
          </h3>
          <span className="text-[10px] text-grey-600">More on the way</span>
        </div>
        <ul aria-labelledby="stacks-heading" className="grid grid-cols-2 gap-2 sm:grid-cols-4">
          {stacks.map((stack) => (
            <StackTile key={stack.name} {...stack} />
          ))}
        </ul>
      </section>
    </motion.section>
  );
}
