// A project's services and their log panel, found as a user finds them, for the log tests.

import type { Locator, Page } from "@playwright/test";
import { expect, oneProjectStore, type CorvelServer } from "./corvel";

export interface ServiceSpec {
  name: string;
  command: string;
}

type StartCorvel = (store?: string) => Promise<CorvelServer>;

/**
 * Opens the page on one stored project of `services` and expands its card. `idBase` as for
 * oneProjectStore.
 */
export async function openProject(
  page: Page,
  startCorvel: StartCorvel,
  project: string,
  services: ServiceSpec[],
  idBase: string,
): Promise<CorvelServer> {
  const corvel = await startCorvel(oneProjectStore(project, services, idBase));
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: corvel.origin });
  await page.goto(corvel.url);
  await page.getByText(project, { exact: true }).click();
  return corvel;
}

export const row = (page: Page, name: string) => page.getByRole("listitem", { name });
export const logPanel = (page: Page, name: string) => page.getByRole("region", { name: `Logs · ${name}` });

/** Starts a service that ends by itself and waits until it has. */
export async function runToEnd(page: Page, name: string) {
  await row(page, name).getByRole("button", { name: "Start service" }).click();
  await expect(row(page, name)).toContainText("Stopped");
}

/** Opens the service's log panel. */
export async function viewLogs(page: Page, name: string): Promise<Locator> {
  await row(page, name).getByRole("button", { name: "View logs" }).click();
  const logs = logPanel(page, name);
  await expect(logs).toBeVisible();
  return logs;
}
