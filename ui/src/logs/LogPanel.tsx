import type { Service } from "../state/types";

// Placeholder until the log viewer lands.
export function LogPanel(_props: { service: Service; onClose: () => void }) {
  return null;
}
