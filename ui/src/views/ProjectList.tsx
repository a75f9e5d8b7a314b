import { useProjectStore } from "../state/projectStore";

// Placeholder list until the project cards land: one line per project.
export function ProjectList() {
  const projects = useProjectStore((s) => s.projects);
  return (
    <ul aria-label="Projects" className="flex flex-col gap-3">
      {projects.map((project) => (
        <li key={project.id} className="rounded-xl border border-grey-800 bg-grey-900/60 px-4 py-3">
          <h2 className="text-base font-semibold">{project.name}</h2>
        </li>
      ))}
    </ul>
  );
}
