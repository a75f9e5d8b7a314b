// The log panel of one service inside an expanded project card: the panel's frame (title line
// with the service's command, search, save, copy, clear, close) around the service's terminal
// view, and the way to empty the service's log for good.

import { useRef } from "react";
import { hostServices } from "../host/services";
import { backendClient } from "../state/backendClient";
import { errorText } from "../host/bridge";
import { notify } from "../state/notificationStore";
import { useProjectStore } from "../state/projectStore";
import type { Service } from "../state/types";
import { saveLogs } from "./exportLogs";
import { LogPanelFrame } from "./LogPanelFrame";
import { LogView, type LogViewHandle } from "./LogView";

/** Asks, then deletes the service's lines and log files; true when they are gone. */
async function clearLogFor(service: Service): Promise<boolean> {
  const confirmed = await hostServices().confirm({
    title: "Clear log",
    message: `Clear the log of "${service.name}"? Its lines and its log files are deleted.`,
    okLabel: "Clear",
    cancelLabel: "Cancel",
  });
  if (!confirmed) return false;
  try {
    await backendClient.clearLog(service.id);
    return true;
  } catch (error) {
    notify.error(errorText(error));
    return false;
  }
}

export function LogPanel({ service, onClose }: { service: Service; onClose: () => void }) {
  const view = useRef<LogViewHandle>(null);

  // The project's name as it is when saving; it names the file with the service's.
  const save = () => {
    const { projects } = useProjectStore.getState();
    const project = projects.find((p) => p.services.some((s) => s.id === service.id));
    void saveLogs(project?.name ?? "", service);
  };
  const clearLog = async () => {
    if (await clearLogFor(service)) view.current?.clear();
  };

  return (
    <LogPanelFrame
      title={`Logs · ${service.name}`}
      detail={<span className="min-w-0 truncate font-mono text-grey-500">{service.command}</span>}
      view={view}
      onSave={save}
      onCopy={() => void view.current?.copy()}
      onClear={() => view.current?.clear()}
      onClearLog={() => void clearLog()}
      onClose={onClose}
    >
      {(onSearchResults) => <LogView ref={view} serviceId={service.id} onSearchResults={onSearchResults} />}
    </LogPanelFrame>
  );
}
