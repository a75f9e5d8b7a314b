// Records for tests: a plain service whose name is its id, changed where a test needs it.
import type { Service } from "../state/types";

export const svc = (id: string, over: Partial<Service> = {}): Service => ({
  id,
  name: id,
  command: "npm run dev",
  cwd: "/p",
  enabled: true,
  ...over,
});
