// Build step that turns the dictionary's rows into one module per page language, so a page fetches only the
// texts of the language it shows: `virtual:language-texts/<code>` is a key -> text table of that language. The
// built page asks for its language's file from its first script.
import { fileURLToPath } from "node:url";
import { runnerImport, type Plugin } from "vite";
import { firstLanguageScript } from "./firstLanguage";

const PREFIX = "virtual:language-texts/";
const RESOLVED = `\0${PREFIX}`;
const DICTIONARY = fileURLToPath(new URL("../src/i18n/translations.ts", import.meta.url));
const LANGUAGE = fileURLToPath(new URL("../src/i18n/language.ts", import.meta.url));

interface Dictionary {
  LANGUAGES: readonly string[];
  languageTexts: (language: string) => Record<string, string>;
}

export function languageTexts(): Plugin {
  let loading: Promise<{ module: Dictionary; dependencies: string[] }> | null = null;
  return {
    name: "language-texts",
    resolveId(id) {
      return id.startsWith(PREFIX) ? `\0${id}` : undefined;
    },
    async load(id) {
      if (!id.startsWith(RESOLVED)) return undefined;
      const language = id.slice(RESOLVED.length);
      loading ??= runnerImport<Dictionary>(DICTIONARY);
      const { module, dependencies } = await loading;
      dependencies.concat(DICTIONARY).forEach((file) => this.addWatchFile(file));
      if (!module.LANGUAGES.includes(language)) throw new Error(`language-texts: no language "${language}"`);
      // A JSON text parses faster than the same table written as an object literal.
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(module.languageTexts(language)))});`;
    },
    transformIndexHtml: {
      order: "post",
      async handler(html, ctx) {
        if (!ctx.bundle) return html;
        const files: Record<string, string> = {};
        for (const chunk of Object.values(ctx.bundle)) {
          const id = chunk.type === "chunk" ? chunk.facadeModuleId : null;
          if (id?.startsWith(RESOLVED)) files[id.slice(RESOLVED.length)] = `/${chunk.fileName}`;
        }
        const { module } = await runnerImport<{ LANGUAGE_KEY: string }>(LANGUAGE);
        // Right after the character set, before the style sheet: a script after a style sheet waits for it.
        const charset = /<meta charset="UTF-8" \/>\n/i;
        if (!charset.test(html)) throw new Error("language-texts: index.html has no charset line to follow");
        return html.replace(charset, (line) => `${line}    <script>${firstLanguageScript(module.LANGUAGE_KEY, files)}</script>\n`);
      },
    },
    watchChange(id) {
      if (id.includes("/src/i18n/")) loading = null;
    },
  };
}
