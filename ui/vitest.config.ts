import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      include: ["src/**/*.test.{ts,tsx}", "bridge/*.test.ts"],
      setupFiles: ["./src/test-setup.ts"],
      restoreMocks: true,
      // The terminal and dialog tests take a second or two on an idle machine; while the C++
      // builds load both cores, the default five seconds was measured to run out.
      testTimeout: 20_000,
    },
  }),
);
