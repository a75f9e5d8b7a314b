// The environment a service gets, in the browser: an env file added in the edit dialog reaches
// the service, and the effective list says where each value came from.

import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect as baseExpect, test } from "./corvel";

const expect = baseExpect.configure({ timeout: 15_000 });

const folders: string[] = [];
test.afterEach(async () => {
  for (const folder of folders.splice(0)) await rm(folder, { recursive: true, force: true });
});

const store = (cwd: string) =>
  JSON.stringify([
    {
      id: "p1",
      name: "Harbour Shop",
      services: [
        {
          id: "api",
          name: "api",
          command: 'echo "GREETING=$GREETING"; exec sleep 60',
          cwd,
          enabled: true,
        },
      ],
      createdAt: "2024-05-01T10:00:00+00:00",
    },
  ]);

async function open(page: Page, url: string) {
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(url);
  await page.getByText("Harbour Shop", { exact: true }).click();
  return page.getByRole("listitem", { name: "api" });
}

test("an env file added in the dialog reaches the service, and the effective list says where each value came from", async ({
  page,
  startCorvel,
}) => {
  const shop = await mkdtemp(join(tmpdir(), "corvel-env-"));
  folders.push(shop);
  await writeFile(join(shop, ".env"), "# shop settings\nGREETING=hello from the env file\nexport API_KEY='abc123'\n");
  const corvel = await startCorvel(store(shop));
  const row = await open(page, corvel.url);

  await row.getByRole("button", { name: "Edit service" }).click();
  const dialog = page.getByRole("dialog", { name: "Edit service" });
  const environment = dialog.getByRole("group", { name: "Environment" });
  await environment.getByRole("button", { name: "Load .env" }).click();
  await expect(environment.getByRole("textbox", { name: "Env file 1" })).toHaveValue(".env");
  await environment.getByRole("button", { name: "Add variable" }).click();
  await environment.getByRole("textbox", { name: "Variable name 1" }).fill("1BAD");
  await expect(environment.getByRole("textbox", { name: "Variable name 1" })).toHaveAccessibleDescription("Not a valid name");
  await expect(dialog.getByRole("button", { name: "Save" })).toBeDisabled();
  await environment.getByRole("textbox", { name: "Variable name 1" }).fill("PORT_HINT");
  await environment.getByRole("textbox", { name: "Variable value 1" }).fill("4000");
  await page.screenshot({ path: test.info().outputPath("environment-editor.png") });
  await dialog.getByRole("button", { name: "Save" }).click();
  await expect(dialog).toHaveCount(0);

  await row.getByRole("button", { name: "View logs" }).click();
  await row.getByRole("button", { name: "Start service" }).click();
  const logs = page.getByRole("region", { name: "Logs · api" });
  await expect(logs.getByText("GREETING=hello from the env file", { exact: true })).toBeVisible();

  await row.getByRole("button", { name: "Edit service" }).click();
  await dialog.getByRole("button", { name: "Show effective environment" }).click();
  const effective = dialog.getByRole("region", { name: "Effective environment" });
  const line = (name: string) => effective.getByRole("row").filter({ has: page.getByRole("cell", { name, exact: true }) });
  await expect(line("GREETING")).toContainText("hello from the env file");
  await expect(line("GREETING")).toContainText(".env");
  await expect(line("PORT_HINT")).toContainText("service");
  // A key is hidden until asked for.
  await expect(line("API_KEY")).toContainText("••••••");
  await expect(line("API_KEY")).not.toContainText("abc123");
  await effective.getByRole("button", { name: "Reveal API_KEY" }).click();
  await expect(line("API_KEY")).toContainText("abc123");
  await page.screenshot({ path: test.info().outputPath("effective-environment.png") });
});
