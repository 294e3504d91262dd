// The theme in force: its colours on the document root, its kind as the body's class, its index stored.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { THEME_COUNT, THEME_INDEX_KEY, readStoredThemeIndex } from "./themeIndex";
import { applyTheme, clampThemeIndex, themeAt, themes, type Theme } from "./themes";

export interface ThemeContextValue {
  theme: Theme;
  themeIndex: number;
  setThemeIndex: (index: number) => void;
  setThemeById: (id: string) => void;
  nextTheme: () => void;
  prevTheme: () => void;
  themes: readonly Theme[];
  isDark: boolean;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [themeIndex, setIndex] = useState<number>(() => readStoredThemeIndex());

  const setThemeIndex = useCallback((index: number) => {
    const clamped = clampThemeIndex(index);
    setIndex(clamped);
    window.localStorage.setItem(THEME_INDEX_KEY, String(clamped));
  }, []);

  const setThemeById = useCallback(
    (id: string) => {
      const found = themes.findIndex((theme) => theme.id === id);
      if (found >= 0) setThemeIndex(found);
    },
    [setThemeIndex],
  );
  const nextTheme = useCallback(() => setThemeIndex((themeIndex + 1) % THEME_COUNT), [themeIndex, setThemeIndex]);
  const prevTheme = useCallback(
    () => setThemeIndex((themeIndex - 1 + THEME_COUNT) % THEME_COUNT),
    [themeIndex, setThemeIndex],
  );

  const theme = themeAt(themeIndex);
  useEffect(() => {
    applyTheme(theme);
  }, [theme]);

  const value = useMemo(
    () => ({ theme, themeIndex, setThemeIndex, setThemeById, nextTheme, prevTheme, themes, isDark: theme.type === "dark" }),
    [theme, themeIndex, setThemeIndex, setThemeById, nextTheme, prevTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useThemeContext(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useThemeContext must be used within a ThemeProvider");
  return value;
}
