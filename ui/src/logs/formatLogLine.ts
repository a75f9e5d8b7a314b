import { runEnding, type LogPayload, type RunState } from "../state/types";

const RED = "\x1b[31m";
const RESET = "\x1b[0m";
const DIM = "\x1b[2m";

/**
 * The terminal text of one captured line: standard error in red, then every attribute reset so
 * the next line starts plain. Colour codes the service wrote itself are left for the terminal.
 */
export function formatLogLine(log: LogPayload): string {
  return log.stream === "stderr" ? `${RED}${log.line}${RESET}` : log.line;
}

/**
 * The dim line the page writes where a run ended ("— exited with code 1 —", "— not started:
 * {why} —"), so that runs do not blur together. The page's own: the core's history never holds it.
 */
export function runEndLine(state: RunState): string {
  return dimLine(`— ${runEnding(state)} —`);
}

/** A line of the page's own, drawn dim so that it stands apart from the service's output. */
export function dimLine(text: string): string {
  return `${DIM}${text}${RESET}`;
}
