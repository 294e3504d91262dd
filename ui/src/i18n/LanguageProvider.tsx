// The page's display language and the dictionary lookup `t`.
import { createContext, use, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { hasLanguageTexts, loadLanguageTexts } from "./dictionary";
import { LANGUAGE_KEY, type TextParams, detectLanguage, hasStoredLanguage, initialLanguage, isLanguage, localeOf, translate, translateCount } from "./language";
import type { Language } from "./languages";

export interface LanguageContextValue {
  language: string;
  setLanguage: (code: string) => void;
  t: (key: string, params?: TextParams) => string;
  /** A counted text in the language's plural form. */
  tn: (key: string, count: number, params?: TextParams) => string;
  /** The language's BCP 47 tag, for `Intl` formatters. */
  locale: string;
}

const fallback: LanguageContextValue = {
  language: "en",
  setLanguage: () => {},
  t: (key, params) => translate("en", key, params),
  tn: (key, count, params) => translateCount("en", key, count, params),
  locale: "en",
};

const LanguageContext = createContext<LanguageContextValue | null>(null);

export function LanguageProvider({ children }: { children: ReactNode }) {
  const [language, setLanguageState] = useState<Language>(initialLanguage);
  // The boot fetches the first language's texts before the first render; elsewhere the view waits for them.
  if (!hasLanguageTexts(language)) use(loadLanguageTexts(language));

  // A new language shows once its texts are here: until then the page keeps the texts it has. The last request wins.
  const wanted = useRef<Language>(language);
  const show = useCallback((code: Language) => {
    wanted.current = code;
    if (hasLanguageTexts(code)) {
      setLanguageState(code);
      return;
    }
    loadLanguageTexts(code).then(
      () => {
        if (wanted.current === code) setLanguageState(code);
      },
      (failure) => console.error(`The texts of ${code} failed to load:`, failure),
    );
  }, []);

  // Follows the system language until the user picks one.
  useEffect(() => {
    const onChange = () => {
      if (!hasStoredLanguage()) show(detectLanguage());
    };
    window.addEventListener("languagechange", onChange);
    return () => window.removeEventListener("languagechange", onChange);
  }, [show]);

  const setLanguage = useCallback((code: string) => {
    if (isLanguage(code)) show(code);
    try {
      window.localStorage.setItem(LANGUAGE_KEY, code);
    } catch {
      // The choice still applies while the page lives.
    }
  }, [show]);

  const t = useCallback((key: string, params?: TextParams) => translate(language, key, params), [language]);
  const tn = useCallback(
    (key: string, count: number, params?: TextParams) => translateCount(language, key, count, params),
    [language],
  );
  const value = useMemo(
    () => ({ language, setLanguage, t, tn, locale: localeOf(language) }),
    [language, setLanguage, t, tn],
  );

  useEffect(() => {
    document.documentElement.lang = localeOf(language);
  }, [language]);

  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageContextValue {
  return useContext(LanguageContext) ?? fallback;
}
