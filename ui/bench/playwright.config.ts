import { defineConfig } from "@playwright/test";
import base from "../e2e/playwright.config";

// Benchmarks print figures; they are not part of the test run.
export default defineConfig({
  ...base,
  testDir: ".",
  testMatch: "*.bench.ts",
  globalSetup: undefined,
  timeout: 300_000,
});
