// Placeholder until this view lands.
export function PortsPanel() {
  return null;
}
