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
    // Code splitting stays on (the default): the parts the first view does not draw (the log
    // view with its stylesheet, the dialogs, the ports panel, motion's layout feature) become
    // chunks under assets/, fetched on first use or ahead when idle (src/views/lazyParts.tsx).
    // The program embeds every file the build writes, however many there are.
  },
});
