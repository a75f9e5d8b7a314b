import { FolderPlus, LoaderCircle } from "lucide-react";
import { useProjectStore } from "../state/projectStore";
import { isActive } from "../state/types";

// A first view of the stored projects; the full dashboard grows from here.
export function ProjectOverview() {
  const projects = useProjectStore((s) => s.projects);
  const states = useProjectStore((s) => s.states);
  const loading = useProjectStore((s) => s.loading);

  if (loading) {
    return (
      <div role="status" className="flex flex-1 items-center justify-center gap-2 text-sm text-grey-500">
        <LoaderCircle aria-hidden className="size-4 animate-spin" />
        Loading projects…
      </div>
    );
  }

  if (projects.length === 0) {
    return (
      <div className="flex flex-1 flex-col items-center justify-center gap-3 p-8 text-center">
        <div className="flex size-12 items-center justify-center rounded-2xl border border-grey-800 bg-grey-900">
          <FolderPlus aria-hidden className="size-5 text-grey-400" />
        </div>
        <h2 className="text-base font-semibold text-grey-200">No projects yet</h2>
        <p className="max-w-xs text-sm text-grey-500">
          Drop a project folder here and Corvel finds the services that can run in it.
        </p>
      </div>
    );
  }

  return (
    <section className="flex-1 overflow-y-auto px-6 py-6">
      <h2 className="mb-4 text-xs font-medium tracking-wide text-grey-500 uppercase">
        Projects <span className="text-grey-600">{projects.length}</span>
      </h2>
      <ul aria-label="Projects" className="grid grid-cols-[repeat(auto-fill,minmax(16rem,1fr))] gap-3">
        {projects.map((project) => {
          const running = project.services.filter((s) => isActive(states[s.id])).length;
          return (
            <li
              key={project.id}
              className="rounded-xl border border-grey-800 bg-grey-900 px-4 py-3 hover:border-grey-700"
            >
              <div className="flex items-center gap-2">
                <span
                  aria-hidden
                  className="size-2.5 shrink-0 rounded-full bg-grey-600"
                  style={project.color ? { backgroundColor: project.color } : undefined}
                />
                <h3 className="truncate text-sm font-semibold text-grey-200">{project.name}</h3>
              </div>
              <p className="mt-1.5 text-xs text-grey-500">
                {project.services.length} {project.services.length === 1 ? "service" : "services"}
                {running > 0 && <span className="text-grey-300"> · {running} running</span>}
              </p>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
