import { errorText } from "../host/bridge";
import { hostServices } from "../host/services";
import { backendClient } from "../state/backendClient";
import { notify } from "../state/notificationStore";

/**
 * Copies the lines the core still holds for the service, as plain text: the terminal's content
 * is not used, so a cleared view or a flood's skipped lines still copy whole.
 */
export async function copyLogs(serviceId: string): Promise<void> {
  try {
    const logs = await backendClient.getRecentLogs(serviceId);
    if (logs.length === 0) {
      notify.info("No logs to copy yet");
      return;
    }
    await hostServices().writeClipboard(logs.map((log) => log.line).join("\n"));
    const n = logs.length;
    notify.success(`Copied ${n} log line${n === 1 ? "" : "s"}`);
  } catch (error) {
    notify.error(`Failed to copy: ${errorText(error)}`);
  }
}
