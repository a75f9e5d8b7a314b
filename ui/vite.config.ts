import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // The built files are served from the program itself (custom scheme or loopback host), so
  // every reference must be relative to the entry document.
  base: "./",
  clearScreen: false,
  server: {
    port: 1420,
    strictPort: true,
  },
  build: {
    // One script, one stylesheet: the program embeds exactly the files the build produced,
    // and motion would otherwise split its lazily loaded features into extra chunks.
    rolldownOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
});
