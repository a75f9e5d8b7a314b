import type { LogPayload } from "../state/types";

const RED = "\x1b[31m";
const RESET = "\x1b[0m";

/**
 * The terminal text of one captured line: standard error in red, then every attribute reset so
 * the next line starts plain. Colour codes the service wrote itself are left for the terminal.
 */
export function formatLogLine(log: LogPayload): string {
  return log.stream === "stderr" ? `${RED}${log.line}${RESET}` : log.line;
}
