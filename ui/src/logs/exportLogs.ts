// Copying and saving logs. Both take the lines the core still holds: the terminal's content is
// not used, so a cleared view or a flood's skipped lines still go out whole. Copy gives the lines
// as they are loaded (a service's as it wrote them, colour codes and all); the saved file is
// plain text, for editors that would show the codes as noise. Both say how it went in the same
// words, whichever lines they take.

import { errorText } from "../host/bridge";
import { hostServices } from "../host/services";
import { backendClient } from "../state/backendClient";
import { notify } from "../state/notificationStore";
import { withoutEscapes } from "./plainText";

interface Export {
  /** "copy", as in "No logs to copy yet" and "Failed to copy: …". */
  verb: string;
  /** "Copied", as in "Copied 3 log lines". */
  done: string;
  /** Each line as it goes out; as the core holds it when absent. */
  line?: (line: string) => string;
  /** Hands the text over; false when the user cancelled, which is said nothing about. */
  deliver(text: string): Promise<boolean>;
}

/** The lines to export, as the core holds them now; a rejection is reported as the export's failure. */
export type LoadLines = () => Promise<readonly string[]>;

async function exportLines(load: LoadLines, { verb, done, line = (held) => held, deliver }: Export): Promise<void> {
  try {
    const lines = await load();
    if (lines.length === 0) {
      notify.info(`No logs to ${verb} yet`);
      return;
    }
    if (!(await deliver(lines.map(line).join("\n")))) return;
    const n = lines.length;
    notify.success(`${done} ${n} log line${n === 1 ? "" : "s"}`);
  } catch (error) {
    notify.error(`Failed to ${verb}: ${errorText(error)}`);
  }
}

const heldLines = (serviceId: string) => async () => (await backendClient.getRecentLogs(serviceId)).map((log) => log.line);

/** Copies the loaded lines to the clipboard as they are and says how it went. */
export function copyLines(load: LoadLines): Promise<void> {
  return exportLines(load, {
    verb: "copy",
    done: "Copied",
    deliver: async (text) => {
      await hostServices().writeClipboard(text);
      return true;
    },
  });
}

/** Saves the loaded lines as plain text under `fileName` (the window asks where) and says how it went. */
export function saveLines(load: LoadLines, fileName: string): Promise<void> {
  return exportLines(load, {
    verb: "save",
    done: "Saved",
    line: withoutEscapes,
    deliver: async (text) => (await hostServices().saveFile(fileName, text)) !== null,
  });
}

/** Copies the core's history of the service to the clipboard and says how it went. */
export function copyLogs(serviceId: string): Promise<void> {
  return copyLines(heldLines(serviceId));
}

/**
 * Saves the core's history of the service to a plain text file (the window asks where, the
 * browser downloads it) and says how it went. The project's name goes into the file's: services
 * of different projects often share theirs.
 */
export function saveLogs(projectName: string, service: { id: string; name: string }, now = new Date()): Promise<void> {
  return saveLines(heldLines(service.id), logFileName(projectName, service.name, now));
}

// Characters no file name may hold on one system or another, and control characters.
const UNSAFE = /[/\\:*?"<>|\p{Cc}]/gu;
// Trimmed from both ends of a part: a leading dot would hide the file, and dots, spaces or dashes
// beside the separators only blur where one name ends.
const LOOSE_ENDS = /^[\s.-]+|[\s.-]+$/g;

/** A name fit to be part of a file name; empty when nothing of it is left. */
function fileNamePart(name: string): string {
  return name.replace(UNSAFE, "-").replace(LOOSE_ENDS, "");
}

const two = (n: number) => String(n).padStart(2, "0");

/**
 * "Shop-api-20260314-091502.log": the project's and the service's names made safe, and the local
 * time. A name with nothing left is left out; with neither, the file is called "logs-…".
 */
export function logFileName(projectName: string, serviceName: string, at: Date): string {
  const day = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}`;
  const time = `${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}`;
  const names = [projectName, serviceName].map(fileNamePart).filter((part) => part !== "");
  return `${names.length > 0 ? names.join("-") : "logs"}-${day}-${time}.log`;
}
