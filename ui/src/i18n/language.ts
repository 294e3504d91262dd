// Language detection and dictionary lookup, free of React so they can be tested alone.
import { appConfig } from "../config";
import { dictionaryText, hasDictionaryKey } from "./dictionary";
import { LANGUAGES, type Language } from "./languages";

export const LANGUAGE_KEY = `${appConfig.appId}-language`;

export function isLanguage(value: unknown): value is Language {
  return typeof value === "string" && (LANGUAGES as readonly string[]).includes(value);
}

/** The page language for a web-view language tag such as "zh-Hant-HK" or "pt-BR". */
export function languageForTag(tag: string | undefined | null): Language {
  const lang = (tag || "en").toLowerCase();
  if (lang === "zh-tw" || lang.includes("hant") || lang === "zh-hk" || lang === "zh-mo") return "zh-TW";
  if (lang.startsWith("zh")) return "zh-CN";
  if (lang.startsWith("ja")) return "jp";
  for (const code of ["nl", "de", "fr", "es", "pt", "ru"] as const) {
    if (lang.startsWith(code)) return code;
  }
  return "en";
}

export function detectLanguage(): Language {
  const nav = typeof navigator === "undefined" ? undefined : (navigator as Navigator & { userLanguage?: string });
  return languageForTag(nav?.language || nav?.userLanguage || "en");
}

export function readStoredLanguage(): Language | null {
  try {
    const stored = window.localStorage.getItem(LANGUAGE_KEY);
    return isLanguage(stored) ? stored : null;
  } catch {
    return null;
  }
}

export function hasStoredLanguage(): boolean {
  try {
    return window.localStorage.getItem(LANGUAGE_KEY) !== null;
  } catch {
    return false;
  }
}

export function initialLanguage(): Language {
  return readStoredLanguage() ?? detectLanguage();
}

export type TextParams = Readonly<Record<string, string | number>>;

/** A dictionary lookup in the page's language, as `useLanguage().t` gives it. */
export type Translate = (key: string, params?: TextParams) => string;

/** The lookups a formatter needs: plain texts and counted ones. */
export interface Texts {
  t: Translate;
  tn: (key: string, count: number, params?: TextParams) => string;
}

/** The text of a key in a language, its `{name}` places filled from `params`; the key itself when there is none
 * (or the language's texts are not fetched yet: see `loadLanguageTexts`). */
export function translate(language: string, key: string, params?: TextParams): string {
  const text = dictionaryText(key, language);
  if (!text) return key;
  return params ? text.replace(/\{(\w+)\}/g, (place, name: string) => (name in params ? String(params[name]) : place)) : text;
}

/** The BCP 47 tag of a page language, for the `Intl` formatters. */
export function localeOf(language: string): string {
  return language === "jp" ? "ja" : language;
}

/** A counted text: the row `key.<plural category>` of the language (`key.other` where the language has no row for
 * the category), `{count}` filled with the number as the language writes it. */
export function translateCount(language: string, key: string, count: number, params?: TextParams): string {
  const locale = localeOf(language);
  let category: string = "other";
  try {
    category = new Intl.PluralRules(locale).select(count);
  } catch {
    // An unknown tag keeps "other".
  }
  const chosen = hasDictionaryKey(`${key}.${category}`, language) ? `${key}.${category}` : `${key}.other`;
  return translate(language, chosen, { ...params, count: count.toLocaleString(locale) });
}

/** The lookups of one language, for code outside React. */
export function textsFor(language: string): Texts {
  return {
    t: (key, params) => translate(language, key, params),
    tn: (key, count, params) => translateCount(language, key, count, params),
  };
}
