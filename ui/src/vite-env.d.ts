/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_SUPPORT_SITE_ID?: string;
}

interface ImportMetaEnv {
  readonly VITE_SUPPORT_CHAT_HOST?: string;
}

interface ImportMetaEnv {
  readonly VITE_SUPPORT_CHANNEL_URL?: string;
}

// One page language's texts, key -> text, made from the dictionary at build time.
declare module "virtual:language-texts/*" {
  const texts: Readonly<Record<string, string>>;
  export default texts;
}

// The built-in themes' derived colours (src/theme/derivedColors.ts), measured at build time: the properties, and
// their values for each theme in the table's order.
declare module "virtual:theme-derived-colors" {
  const table: { readonly properties: readonly string[]; readonly values: ReadonlyArray<readonly string[]> };
  export default table;
}
