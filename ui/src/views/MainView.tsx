// The dashboard's root: header, content (loading, empty or the project list) and the overlays.

import { DetectionDialog } from "../dialogs/DetectionDialog";
import { ServiceEditDialog } from "../dialogs/ServiceEditDialog";
import { HostDialogs } from "../host/HostDialogs";
import { PortsPanel } from "../ports/PortsPanel";
import { NotificationStack } from "./NotificationStack";
import { ProjectList } from "./ProjectList";

export function MainView() {
  return (
    <div className="min-h-full">
      <main className="mx-auto max-w-5xl px-6 py-8">
        <ProjectList />
      </main>
      <DetectionDialog />
      <ServiceEditDialog />
      <PortsPanel />
      <HostDialogs />
      <NotificationStack />
    </div>
  );
}
