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

/**
 * A run boundary the log file keeps, as the view writes it: "run started: {command}" reads
 * "— run started —" (the command is the service's, known already), "run ended: {how}" reads
 * "— {how} —" as the page's own run ends do, "run not started: {why}" reads "— not started: {why} —".
 */
export function runBoundaryText(line: string): string {
  if (line.startsWith("run started")) return "— run started —";
  const ended = /^run ended: (.*)$/s.exec(line);
  if (ended) return `— ${ended[1]} —`;
  const refused = /^run not started: (.*)$/s.exec(line);
  if (refused) return `— not started: ${refused[1]} —`;
  return `— ${line} —`;
}

/** The terminal text of any line of a history or of the live stream, without its prefix. */
export function logText(log: LogPayload): string {
  if (log.stream === "run") return dimLine(runBoundaryText(log.line));
  // Corvel's own word about the log, set apart from what the service wrote.
  if (log.stream === "notice") return dimLine(log.line);
  return formatLogLine(log);
}
