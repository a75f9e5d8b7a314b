import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useNotificationStore } from "../state/notificationStore";
import type { PortInfo } from "../state/types";
import { installFakeHost } from "../testing/fakeHost";
import { resetStore } from "../testing/stores";
import { RELIST_AFTER_KILL_MS, usePortsStore } from "./portsStore";

const node3000: PortInfo = { port: 3000, pid: 41, command: "node", address: "*" };

beforeEach(() => {
  resetStore(usePortsStore);
  useNotificationStore.setState({ toasts: [] });
  // Only the store's own delay is faked: the host's answers are promises.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => vi.useRealTimers());

describe("the list after a kill", () => {
  it.each([
    ["a kill that went through lists again after exactly the delay", () => null, 1],
    [
      "a failed kill lists nothing again",
      () => {
        throw new Error("kill: (41) - No such process");
      },
      0,
    ],
  ])("%s", async (_, kill, relists) => {
    const host = installFakeHost("desktop", {
      list_listening_ports: () => [],
      host_confirm: () => true,
      kill_port_process: kill,
    });
    const listings = () => host.calls.filter((c) => c.name === "list_listening_ports").length;
    await usePortsStore.getState().kill(node3000, false);
    await vi.advanceTimersByTimeAsync(RELIST_AFTER_KILL_MS - 1);
    expect(listings()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(listings()).toBe(relists);
    await vi.advanceTimersByTimeAsync(10 * RELIST_AFTER_KILL_MS);
    expect(listings()).toBe(relists);
  });
});
