// What a row offers after the core refused to start its service on a port another process
// holds: start anyway, or free the port and start. A Corvel service holding the port is stopped
// as its own Stop button would; any other process is ended through the ports panel's kill, with
// its question; Corvel itself is never offered up.

import { errorText } from "../host/bridge";
import { backendClient } from "../state/backendClient";
import { notify } from "../state/notificationStore";
import { findService } from "../state/projectDerived";
import { useProjectStore } from "../state/projectStore";
import { isFinal } from "../state/runStates";
import type { PortInfo, Service } from "../state/types";
import { usePortsStore } from "./portsStore";

/** How long a killed process gets to let go of the port before the start is given up. */
export const FREE_PORT_WAIT_MS = 5000;
export const FREE_PORT_POLL_MS = 250;

const store = () => useProjectStore.getState();

export function startAnyway(service: Service): Promise<void> {
  return store().startService(service, { ignoreBusyPort: true });
}

/** Ends the holders of `port` (asking before a kill), then starts `service`. */
export async function freePortAndStart(service: Service, port: number): Promise<void> {
  let holders: PortInfo[];
  try {
    holders = (await backendClient.listListeningPorts()).filter((row) => row.port === port);
  } catch (error) {
    notify.error(`Failed to list ports: ${errorText(error)}`);
    return;
  }
  if (holders.some((row) => row.own)) {
    notify.error(`Port ${port} is held by Corvel itself; give ${service.name} another port`);
    return;
  }

  const projects = store().projects;
  const services = new Map<string, Service>();
  const processes = new Map<number, PortInfo>();
  for (const row of holders) {
    const owner = row.serviceId === undefined ? undefined : findService(projects, row.serviceId);
    if (owner) services.set(owner.service.id, owner.service);
    // A process of a service this page does not know is ended like any other.
    else processes.set(row.pid, row);
  }

  for (const holder of services.values()) {
    if (!(await store().stopService(holder))) return;
    await runEnded(holder.id);
  }
  for (const row of processes.values()) {
    if (!(await usePortsStore.getState().kill(row, false))) return;
  }
  if (processes.size > 0 && !(await portFreed(port))) {
    notify.error(`Port ${port} is still in use; ${service.name} was not started`);
    return;
  }
  await store().startService(service);
}

/** Settles once the service's run state is final (or gone). */
function runEnded(serviceId: string): Promise<void> {
  const ended = () => {
    const state = store().states[serviceId];
    return state === undefined || isFinal(state);
  };
  if (ended()) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useProjectStore.subscribe(() => {
      if (!ended()) return;
      stop();
      resolve();
    });
  });
}

/** Lists the ports until none is `port`, for at most FREE_PORT_WAIT_MS. */
async function portFreed(port: number): Promise<boolean> {
  const deadline = Date.now() + FREE_PORT_WAIT_MS;
  for (;;) {
    const rows = await backendClient.listListeningPorts().catch(() => null);
    if (rows && !rows.some((row) => row.port === port)) return true;
    if (Date.now() >= deadline) return false;
    await new Promise((resolve) => setTimeout(resolve, FREE_PORT_POLL_MS));
  }
}
