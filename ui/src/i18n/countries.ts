// Country names in the page's language, from the two-letter code; the Chinese page keeps the names the node
// list came with, which are its designed texts.
import { useCallback } from "react";
import { useLanguage } from "./LanguageProvider";
import { localeOf, translate } from "./language";

const namers = new Map<string, Intl.DisplayNames | null>();

// Regions whose full name is an administrative title ("Hong Kong SAR China") go by their short name.
const SHORT_NAMED = new Set(["HK", "MO"]);

function namer(language: string, style: "long" | "short"): Intl.DisplayNames | null {
  const key = `${language}/${style}`;
  if (!namers.has(key)) {
    let made: Intl.DisplayNames | null = null;
    try {
      made = new Intl.DisplayNames([localeOf(language)], { type: "region", style, fallback: "none" });
    } catch {
      made = null;
    }
    namers.set(key, made);
  }
  return namers.get(key) ?? null;
}

/** The name of the country `code` in `language`; `listedName` (the node list's own name) for the Chinese page
 * and for a code the language has no name for. */
export function countryName(code: string, listedName: string, language: string): string {
  if (language === "zh-CN" || !/^[A-Za-z]{2}$/.test(code)) return listedName || code;
  let shown: string | undefined;
  try {
    const region = code.toUpperCase() === "UK" ? "GB" : code.toUpperCase();
    shown = namer(language, SHORT_NAMED.has(region) ? "short" : "long")?.of(region);
  } catch {
    shown = undefined;
  }
  return shown && shown.toUpperCase() !== code.toUpperCase() ? shown : listedName || code;
}

/** Whether a search term finds a country: by its shown name, the node list's own (Chinese) name or its code. */
export function countryMatches(term: string, code: string, listedName: string, language: string): boolean {
  if (term === "") return true;
  const needle = term.toLowerCase();
  return [countryName(code, listedName, language), listedName, code].some((text) => String(text ?? "").toLowerCase().includes(needle));
}

/** A place as a country name in `language`: by its code, else its own name; "" without either. The automatic
 * target ("auto") reads as the dictionary's "auto_label". */
export function placeName(code: string | undefined | null, name: string | undefined | null, language: string): string {
  if (code === "auto" || code === "⚡") return translate(language, "auto_label");
  if (!code && !name) return "";
  return countryName(code ?? "", name ?? "", language);
}

/** `countryName` in the page's language. */
export function useCountryName(): (code: string, listedName: string) => string {
  const { language } = useLanguage();
  return useCallback((code: string, listedName: string) => countryName(code, listedName, language), [language]);
}
