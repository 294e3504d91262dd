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
