// The project cards, in the order the core listed the projects.

import { memo } from "react";
import { useShallow } from "zustand/react/shallow";
import { cardHandlers } from "../state/cardHandlers";
import { useProjectStore } from "../state/projectStore";
import type { Project, ServiceState } from "../state/types";
import { ProjectCard } from "./ProjectCard";

/** The states of one project's services only, so that other services' events leave it alone. */
export function statesOfProject(
  states: Record<string, ServiceState>,
  project: Project,
): Record<string, ServiceState | undefined> {
  const own: Record<string, ServiceState | undefined> = {};
  for (const service of project.services) own[service.id] = states[service.id];
  return own;
}

const ConnectedCard = memo(function ConnectedCard({ project }: { project: Project }) {
  // Shallow-equal while none of this card's entries changed: the card does not re-render.
  const states = useProjectStore(useShallow((s) => statesOfProject(s.states, project)));
  return <ProjectCard project={project} states={states} {...cardHandlers} />;
});

export function ProjectList() {
  const projects = useProjectStore((s) => s.projects);
  return (
    <ul aria-label="Projects" className="flex flex-col gap-3">
      {projects.map((project) => (
        <ConnectedCard key={project.id} project={project} />
      ))}
    </ul>
  );
}
