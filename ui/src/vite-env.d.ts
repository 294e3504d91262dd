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
