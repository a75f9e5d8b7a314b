// Copying and saving a service's logs. Both take the lines the core still holds: the terminal's
// content is not used, so a cleared view or a flood's skipped lines still go out whole. Copy
// gives the lines as the service wrote them, colour codes and all; the saved file is plain text,
// for editors that would show the codes as noise. Both say how it went in the same words.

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

async function exportLogs(serviceId: string, { verb, done, line = (held) => held, deliver }: Export): Promise<void> {
  try {
    const logs = await backendClient.getRecentLogs(serviceId);
    if (logs.length === 0) {
      notify.info(`No logs to ${verb} yet`);
      return;
    }
    if (!(await deliver(logs.map((log) => line(log.line)).join("\n")))) return;
    const n = logs.length;
    notify.success(`${done} ${n} log line${n === 1 ? "" : "s"}`);
  } catch (error) {
    notify.error(`Failed to ${verb}: ${errorText(error)}`);
  }
}

/** Copies the core's history of the service to the clipboard and says how it went. */
export function copyLogs(serviceId: string): Promise<void> {
  return exportLogs(serviceId, {
    verb: "copy",
    done: "Copied",
    deliver: async (text) => {
      await hostServices().writeClipboard(text);
      return true;
    },
  });
}

/**
 * Saves the core's history of the service to a plain text file (the window asks where, the
 * browser downloads it) and says how it went. The project's name goes into the file's: services
 * of different projects often share theirs.
 */
export function saveLogs(projectName: string, service: { id: string; name: string }, now = new Date()): Promise<void> {
  return exportLogs(service.id, {
    verb: "save",
    done: "Saved",
    line: withoutEscapes,
    deliver: async (text) =>
      (await hostServices().saveFile(logFileName(projectName, service.name, now), text)) !== null,
  });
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
