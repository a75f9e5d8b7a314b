// Lint for the page, its end-to-end tests and benchmarks. Of the type-aware rules
// only those that catch real faults are on (a promise left floating, a promise
// passed where a void callback is expected, awaiting a non-promise): the type
// information costs about as much as `tsc`, and `npm run lint` caches results
// so a run after a small change takes seconds.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

// The page's folders from the bottom up. A module imports its own folder and the folders below
// it, never one above or beside it, so that a change low down never has to look up; the entry
// modules (App, main) sit on top. Test support (testing/) is for tests only.
const layers = [["primitives"], ["host"], ["state"], ["dialogs", "logs", "ports"], ["views"]];

function layerRules() {
  return layers.flatMap((layer, level) =>
    layer.flatMap((folder) => {
      const above = layers
        .slice(level)
        .flat()
        .filter((other) => other !== folder);
      const rule = (extra) => [
        "error",
        {
          patterns: [
            {
              group: [...above.map((other) => `../${other}/*`), "../App", "../main", ...extra],
              message: `${folder}/ may import only its own folder and those below it (${layers
                .slice(0, level)
                .flat()
                .join(", ") || "none"})${extra.length > 0 ? "; test support only from tests" : ""}.`,
            },
          ],
        },
      ];
      const tests = `src/${folder}/**/*.test.{ts,tsx}`;
      return [
        { files: [`src/${folder}/**/*.{ts,tsx}`], ignores: [tests], rules: { "no-restricted-imports": rule(["../testing/*"]) } },
        { files: [tests], rules: { "no-restricted-imports": rule([]) } },
      ];
    }),
  );
}

export default tseslint.config(
  {
    ignores: ["dist/", "node_modules/", "**/test-results/", "playwright-report/"],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    // The bridge scripts run as plain scripts in the page, put together by the host; their
    // names and types are checked by tsc (bridge/tsconfig.*.json).
    files: ["bridge/*.js"],
    languageOptions: { sourceType: "script" },
    rules: { "no-undef": "off", "@typescript-eslint/no-unused-vars": "off" },
  },
  {
    files: ["**/*.{ts,tsx}"],
    languageOptions: {
      parserOptions: {
        projectService: {
          // The benchmarks sit outside tsconfig.json's include list.
          allowDefaultProject: ["bench/*.ts"],
          defaultProject: "tsconfig.json",
        },
        tsconfigRootDir: import.meta.dirname,
      },
    },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": "error",
      "@typescript-eslint/await-thenable": "error",
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none" },
      ],
    },
  },
  {
    // Playwright fixtures take a callback named `use`; these files hold no React code.
    files: ["e2e/**", "bench/**"],
    rules: {
      "react-hooks/rules-of-hooks": "off",
      "react-hooks/exhaustive-deps": "off",
    },
  },
  ...layerRules(),
);
