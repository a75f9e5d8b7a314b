// Crash notifications in the browser against `corvel --serve`: the header's bell asks the browser
// and keeps the choice; a crash while the page is hidden shows a notification, and its click
// opens the service's log. Only the system's notification itself is stood in for (the page's
// visibility and the Notification it creates), as headless Chromium shows none.

import { expect as baseExpect, test } from "./corvel";
import { logPanel, openProject, row } from "./logPanel";

const expect = baseExpect.configure({ timeout: 15_000 });
const PROJECT = "Harbour Shop";
const ID_BASE = "5e7a1c2b-0000-4000-8000-0000000005";

test("the bell switches crash notifications on; a crash while hidden notifies, and the click opens its log", async ({ page, startCorvel }) => {
  await page.addInitScript(() => {
    const shown: { title: string; body?: string; tag?: string }[] = [];
    let hidden = false;
    Object.defineProperty(document, "hidden", { get: () => hidden });
    class RecordedNotification {
      static permission: NotificationPermission = "default";
      static requestPermission = async () => (RecordedNotification.permission = "granted");
      onclick: (() => void) | null = null;
      constructor(title: string, options?: NotificationOptions) {
        shown.push({ title, body: options?.body, tag: options?.tag });
        (window as unknown as { lastNotification: RecordedNotification }).lastNotification = this;
      }
      close() {}
    }
    Object.assign(window, {
      Notification: RecordedNotification,
      shownNotifications: shown,
      setHidden: (value: boolean) => (hidden = value),
    });
  });
  await openProject(page, startCorvel, PROJECT, [
    { name: "api", command: "echo 'about to fail'; exit 1" },
    { name: "web", command: "exec sleep 30" },
  ], ID_BASE);

  const bell = page.getByRole("button", { name: "Notify me about crashes" });
  await expect(bell).toHaveAttribute("aria-pressed", "false");
  await bell.click();
  await expect(bell).toHaveAttribute("aria-pressed", "true");
  await page.screenshot({ path: test.info().outputPath("bell-on.png") });

  // Seen: no notification; hidden: one, with the core's word on how the run ended.
  await row(page, "web").getByRole("button", { name: "Start service" }).click();
  await row(page, "web").getByRole("button", { name: "Stop service" }).click();
  await page.evaluate(() => (window as unknown as { setHidden: (v: boolean) => void }).setHidden(true));
  await row(page, "api").getByRole("button", { name: "Start service" }).click();
  await expect(row(page, "api")).toContainText("Crashed");
  await expect.poll(() => page.evaluate(() => (window as unknown as { shownNotifications: unknown[] }).shownNotifications)).toEqual([
    { title: "api crashed", body: `Exited with code 1 · ${PROJECT}`, tag: `${ID_BASE}10` },
  ]);

  await page.evaluate(() => (window as unknown as { setHidden: (v: boolean) => void }).setHidden(false));
  await page.evaluate(() => (window as unknown as { lastNotification: { onclick: () => void } }).lastNotification.onclick());
  await expect(logPanel(page, "api").getByText("about to fail")).toBeVisible();

  // The choice outlives the page.
  await page.reload();
  await expect(page.getByRole("button", { name: "Notify me about crashes" })).toHaveAttribute("aria-pressed", "true");
});
