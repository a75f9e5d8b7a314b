// Copying and saving a service's logs. Both take the lines the core still holds, as plain text:
// the terminal's content is not used, so a cleared view or a flood's skipped lines still go out
// whole. Both say how it went in the same words.

import { errorText } from "../host/bridge";
import { hostServices } from "../host/services";
import { backendClient } from "../state/backendClient";
import { notify } from "../state/notificationStore";

interface Export {
  /** "copy", as in "No logs to copy yet" and "Failed to copy: …". */
  verb: string;
  /** "Copied", as in "Copied 3 log lines". */
  done: string;
  /** Hands the text over; false when the user cancelled, which is said nothing about. */
  deliver(text: string): Promise<boolean>;
}

async function exportLogs(serviceId: string, { verb, done, deliver }: Export): Promise<void> {
  try {
    const logs = await backendClient.getRecentLogs(serviceId);
    if (logs.length === 0) {
      notify.info(`No logs to ${verb} yet`);
      return;
    }
    if (!(await deliver(logs.map((log) => log.line).join("\n")))) return;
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
 * Saves the core's history of the service to a text file (the window asks where, the browser
 * downloads it) and says how it went.
 */
export function saveLogs(service: { id: string; name: string }, now = new Date()): Promise<void> {
  return exportLogs(service.id, {
    verb: "save",
    done: "Saved",
    deliver: async (text) => (await hostServices().saveFile(logFileName(service.name, now), text)) !== null,
  });
}

// Characters no file name may hold on one system or another, and control characters.
// eslint-disable-next-line no-control-regex
const UNSAFE = /[/\\:*?"<>|\x00-\x1f\x7f]/g;

const two = (n: number) => String(n).padStart(2, "0");

/** "api-20260314-091502.log": the service's name made safe, and the local time. */
export function logFileName(serviceName: string, at: Date): string {
  const day = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}`;
  const time = `${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}`;
  return `${serviceName.replace(UNSAFE, "_")}-${day}-${time}.log`;
}
