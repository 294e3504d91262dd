// The page's display language and the dictionary lookup `t`.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { LANGUAGE_KEY, detectLanguage, hasStoredLanguage, initialLanguage, translate } from "./language";

export interface LanguageContextValue {
  language: string;
  setLanguage: (code: string) => void;
  t: (key: string) => string;
}

const fallback: LanguageContextValue = {
  language: "en",
  setLanguage: () => {},
  t: (key) => key,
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

  const t = useCallback((key: string) => translate(language, key), [language]);
  const value = useMemo(() => ({ language, setLanguage, t }), [language, setLanguage, t]);

  useEffect(() => {
    document.documentElement.lang = language === "jp" ? "ja" : language;
  }, [language]);

  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageContextValue {
  return useContext(LanguageContext) ?? fallback;
}
