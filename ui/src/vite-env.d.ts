/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_SUPPORT_SITE_ID?: string;
}
