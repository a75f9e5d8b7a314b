// What the core holds of a project's logs, for the "All logs" view's first lines and for its
// Copy and Save: each service's newest page of its log files (its recent lines where the files
// cannot be read), all in one time order.

import { backendClient } from "../state/backendClient";
import type { LogPayload } from "../state/types";
import { mergeByTime, plainLogLine, type LogSource } from "./allLogs";
import { copyLines, logFileName, saveLines } from "./exportLogs";

/**
 * The newest page of the service's log files, oldest first; its recent lines if the files cannot
 * be read. Every line is marked as the service's, whatever the answer said.
 */
export async function serviceHistory(serviceId: string): Promise<LogPayload[]> {
  let lines: LogPayload[];
  try {
    lines = (await backendClient.getLogHistory(serviceId)).lines;
  } catch {
    lines = await backendClient.getRecentLogs(serviceId);
  }
  return lines.map((log) => (log.serviceId === serviceId ? log : { ...log, serviceId }));
}

/** The histories of `sources` merged by time; fails when any one cannot be had at all. */
async function mergedHistory(sources: readonly LogSource[]): Promise<LogPayload[]> {
  return mergeByTime(await Promise.all(sources.map((source) => serviceHistory(source.id))));
}

/** "{name} | {text}" for each line of the merged histories. */
async function plainLines(sources: readonly LogSource[]): Promise<string[]> {
  const names = new Map(sources.map((source) => [source.id, source.name]));
  return (await mergedHistory(sources)).map((log) => plainLogLine(names.get(log.serviceId) ?? log.serviceId, log));
}

/** Copies the merged histories of `sources` as "{name} | {text}" lines and says how it went. */
export function copyAllLogs(sources: readonly LogSource[]): Promise<void> {
  return copyLines(() => plainLines(sources));
}

/** Saves them to "{project}-all-{time}.log" and says how it went. */
export function saveAllLogs(projectName: string, sources: readonly LogSource[], now = new Date()): Promise<void> {
  return saveLines(() => plainLines(sources), logFileName(projectName, "all", now));
}
