// The page's display language and the dictionary lookup `t`.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { LANGUAGE_KEY, type TextParams, detectLanguage, hasStoredLanguage, initialLanguage, localeOf, translate, translateCount } from "./language";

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
  const [language, setLanguageState] = useState<string>(initialLanguage);

  // Follows the system language until the user picks one.
  useEffect(() => {
    const onChange = () => {
      if (!hasStoredLanguage()) setLanguageState(detectLanguage());
    };
    window.addEventListener("languagechange", onChange);
    return () => window.removeEventListener("languagechange", onChange);
  }, []);

  const setLanguage = useCallback((code: string) => {
    setLanguageState(code);
    try {
      window.localStorage.setItem(LANGUAGE_KEY, code);
    } catch {
      // The choice still applies while the page lives.
    }
  }, []);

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
