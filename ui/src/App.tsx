import { useEffect, useRef } from "react";
import { getHost, isInsideHost } from "./host/bridge";
import { HostDialogs } from "./host/HostDialogs";
import { subscribeServiceStatus, useProjectStore } from "./state/projectStore";
import { NotificationStack } from "./views/NotificationStack";
import { ProjectOverview } from "./views/ProjectOverview";

function Mark() {
  return (
    <svg aria-hidden viewBox="0 0 64 64" className="size-6">
      <rect width="64" height="64" rx="14" className="fill-grey-800" />
      <path
        d="M43 20.5a16 16 0 1 0 0 23"
        fill="none"
        strokeWidth="7"
        strokeLinecap="round"
        className="stroke-grey-100"
      />
      <circle cx="46" cy="32" r="4.5" className="fill-amber-400" />
    </svg>
  );
}

export function App() {
  const loadStarted = useRef(false);

  useEffect(() => {
    // Once per page, also when a development re-mount runs effects twice.
    if (!loadStarted.current) {
      loadStarted.current = true;
      void useProjectStore.getState().load();
    }
    if (!isInsideHost()) return;
    return subscribeServiceStatus();
  }, []);

  // The desktop window's own buttons float over the header's left end.
  const headerInset = getHost()?.kind === "desktop" ? "pl-24" : "pl-6";

  return (
    <div className="flex h-full flex-col">
      <header className={`flex h-14 shrink-0 items-center gap-2.5 border-b border-grey-800 pr-6 ${headerInset}`}>
        <Mark />
        <h1 className="text-base font-semibold tracking-tight text-grey-100">Corvel</h1>
        <span className="rounded-md border border-grey-800 bg-grey-900 px-1.5 py-0.5 text-[0.625rem] font-medium text-grey-400">
          v0.1
        </span>
      </header>
      <main className="flex min-h-0 flex-1 flex-col">
        <ProjectOverview />
      </main>
      <HostDialogs />
      <NotificationStack />
    </div>
  );
}
