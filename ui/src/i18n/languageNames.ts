// Each page language by its own name: a language menu reads the same whatever language the page is in.
import type { Language } from "./languages";

export const languageNames: Readonly<Record<Language, string>> = {
  en: "English",
  "zh-CN": "中文 (简体)",
  "zh-TW": "中文 (繁體)",
  jp: "日本語",
  nl: "Nederlands",
  de: "Deutsch",
  fr: "Français",
  es: "Español",
  pt: "Português",
  ru: "Русский",
};
