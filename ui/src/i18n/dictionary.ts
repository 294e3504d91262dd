// The texts the page has fetched, one language at a time: a page needs only its own language to start, and
// another one only when the user or the system switches to it.
import type { Language } from "./languages";

type TextTable = Readonly<Record<string, string>>;

const fetchers: Record<Language, () => Promise<{ default: TextTable }>> = {
  en: () => import("virtual:language-texts/en"),
  "zh-CN": () => import("virtual:language-texts/zh-CN"),
  "zh-TW": () => import("virtual:language-texts/zh-TW"),
  jp: () => import("virtual:language-texts/jp"),
  nl: () => import("virtual:language-texts/nl"),
  de: () => import("virtual:language-texts/de"),
  fr: () => import("virtual:language-texts/fr"),
  es: () => import("virtual:language-texts/es"),
  pt: () => import("virtual:language-texts/pt"),
  ru: () => import("virtual:language-texts/ru"),
};

const loaded = new Map<string, TextTable>();
const pending = new Map<Language, Promise<void>>();

/** Fetches a language's texts once; later calls get the same promise. */
export function loadLanguageTexts(language: Language): Promise<void> {
  let load = pending.get(language);
  if (!load) {
    load = fetchers[language]().then((texts) => {
      loaded.set(language, texts.default);
    });
    // A failed fetch may be tried again.
    load.catch(() => pending.delete(language));
    pending.set(language, load);
  }
  return load;
}

/** Whether a language's texts are here to be read. */
export function hasLanguageTexts(language: string): boolean {
  return loaded.has(language);
}

/** Whether the dictionary has a row for `key`, as seen in `language`'s texts (every language has every row). */
export function hasDictionaryKey(key: string, language: string): boolean {
  const texts = loaded.get(language);
  return texts !== undefined && Object.hasOwn(texts, key);
}

/** The text of `key` in `language`; undefined for an unknown key, or a language not fetched. */
export function dictionaryText(key: string, language: string): string | undefined {
  const texts = loaded.get(language);
  return texts !== undefined && Object.hasOwn(texts, key) ? texts[key] : undefined;
}
