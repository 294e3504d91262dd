/// <reference types="vitest/config" />
// Build and unit-test settings of the page.
import tailwindcss from "@tailwindcss/vite";
import { defineConfig, type Plugin } from "vite";
import { languageTexts } from "./plugins/languageTexts";
import { themeDerivedColors } from "./plugins/themeDerivedColors";

// The desktop layout's chunks are asked for as soon as the document is read, beside the entry, instead of once
// the entry has run: the first view waits on the layout.
function preloadLayout(): Plugin {
  return {
    name: "preload-layout",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return html;
        const chunks = Object.values(bundle).filter((c) => c.type === "chunk");
        const entry = chunks.find((c) => c.isEntry);
        const layout = chunks.find((c) => c.facadeModuleId?.endsWith("/src/App.tsx"));
        if (!entry || !layout) throw new Error("preload-layout: no entry chunk, or no chunk for src/App.tsx");
        const files = new Set<string>();
        const walk = (name: string) => {
          const chunk = bundle[name];
          if (files.has(name) || name === entry.fileName || chunk?.type !== "chunk") return;
          files.add(name);
          chunk.imports.forEach(walk);
        };
        walk(layout.fileName);
        return [...files].map((file) => ({
          tag: "link",
          attrs: { rel: "modulepreload", crossorigin: true, href: `/${file}` },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

// The page's own script, named after index.html: every lazy chunk imports from it, and the preload helper would
// fetch it once more with each (the page loaded it with a script element, not a preload link).
const ENTRY_FILE = /^assets\/index-[\w-]+\.js$/;

function entryOnlyNamesEntry(): Plugin {
  return {
    name: "entry-name",
    apply: "build",
    generateBundle(_, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type === "chunk" && ENTRY_FILE.test(chunk.fileName) !== chunk.isEntry) {
          throw new Error(`entry-name: ${chunk.fileName} breaks the entry's file name pattern`);
        }
      }
    },
  };
}

export default defineConfig({
  plugins: [tailwindcss(), languageTexts(), themeDerivedColors(), preloadLayout(), entryOnlyNamesEntry()],
  // Scripts in ASCII, other letters escaped: the engine keeps a script with any letter beyond Latin-1 (the
  // dictionary's) as two bytes per character, the whole entry with it.
  esbuild: { jsx: "automatic", charset: "ascii" },
  // The shell serves the page from a fixed origin, so absolute /assets/ paths resolve.
  base: "/",
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    reportCompressedSize: false,
    modulePreload: { resolveDependencies: (_file, deps) => deps.filter((dep) => !ENTRY_FILE.test(dep)) },
    rollupOptions: {
      // The animation library marks its modules for server components, which this page does not use.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/testSetup.ts"],
    testTimeout: 30000,
  },
});
