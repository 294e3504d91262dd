// The glass surface of the mobile screens: the dark glass on dark themes, the light glass on light ones.
import { useThemeContext } from "../theme/ThemeProvider";

export function useGlassClass(): string {
  let dark = true;
  try {
    dark = useThemeContext().isDark;
  } catch {
    // Outside a theme (unit tests): the default dark glass.
  }
  return dark ? "glass-card" : "glass-card-light";
}
