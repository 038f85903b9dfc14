// SPDX-License-Identifier: GPL-3.0-or-later
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import appConfig from "../config/app.json" with { type: "json" };

// The page's background is the window's, named once in the application configuration:
// the shell paints the window and the web view in it from their first frame, and the
// stylesheet's `var(--page-background)` is that colour.
function pageBackground(): Plugin {
  const colour = appConfig.windows[0].backgroundColor;
  return {
    name: "quarvel-page-background",
    enforce: "pre",
    transform(code, id) {
      if (id.endsWith(".css")) return code.replace("--page-background: from-app-config;", `--page-background: ${colour};`);
    },
  };
}

// The page is served from the program's own scheme; its files are embedded at build time.
export default defineConfig({
  plugins: [react(), pageBackground()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // No inline scripts: the content-security policy allows the page's own files only.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    globals: true,
    // The views' tests render whole editors; on a machine busy with builds one can
    // take longer than vitest's default of 5 s without anything being wrong.
    testTimeout: 30_000,
  },
});
