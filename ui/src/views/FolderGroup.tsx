// The services of one folder of a project, under the folder's name.

import { Folder, Trash2 } from "lucide-react";
import type { DependencyFacts, StateMap } from "../state/projectDerived";
import type { Service } from "../state/types";
import { ServiceRow } from "./ServiceRow";

interface Props {
  folderLabel: string;
  services: Service[];
  states: StateMap;
  /** Of the whole project: a dependency may lie in another folder. */
  dependencies: DependencyFacts;
  /** The service whose log panel is open in the card, if any. */
  logsServiceId?: string | null;
  onToggleService: (service: Service, start: boolean) => void;
  onViewLogs: (service: Service) => void;
  onDeleteService: (service: Service) => void;
  onDeleteFolder: (folderLabel: string) => void;
  onEditService: (service: Service) => void;
}

export function FolderGroup({
  folderLabel,
  services,
  states,
  dependencies,
  logsServiceId = null,
  onToggleService,
  onViewLogs,
  onDeleteService,
  onDeleteFolder,
  onEditService,
}: Props) {
  return (
    <section aria-label={folderLabel}>
      <div className="flex items-center gap-1.5 px-3 pb-1 text-xs font-medium text-grey-400">
        <Folder aria-hidden className="size-3.5 shrink-0" />
        <span className="min-w-0 truncate">{folderLabel}</span>
        <button
          type="button"
          title="Delete folder"
          aria-label={`Delete folder ${folderLabel}`}
          onClick={() => onDeleteFolder(folderLabel)}
          className="flex size-6 shrink-0 items-center justify-center rounded-md text-grey-600 transition-colors hover:bg-rose-500/10 hover:text-rose-400"
        >
          <Trash2 aria-hidden className="size-3" />
        </button>
      </div>
      <ul className="flex flex-col gap-0.5">
        {services.map((service) => (
          <ServiceRow
            key={service.id}
            service={service}
            state={states[service.id]}
            names={dependencies.names}
            dependedOn={dependencies.dependedOn.has(service.id)}
            logsShown={logsServiceId === service.id}
            onToggle={onToggleService}
            onViewLogs={onViewLogs}
            onDelete={onDeleteService}
            onEdit={onEditService}
          />
        ))}
      </ul>
    </section>
  );
}
