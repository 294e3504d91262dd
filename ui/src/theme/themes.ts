// The twenty themes: 22 colour values each, written as CSS custom properties on the document root.
import { appConfig } from "../config";
import { builtInDerivedColors, measureDerivedColors } from "./derivedColors";
import { THEME_COUNT } from "./themeIndex";

export interface ThemeColors {
  background: string;
  foreground: string;
  card: string;
  cardForeground: string;
  popover: string;
  popoverForeground: string;
  primary: string;
  primaryForeground: string;
  secondary: string;
  secondaryForeground: string;
  muted: string;
  mutedForeground: string;
  accent: string;
  accentForeground: string;
  destructive: string;
  destructiveForeground: string;
  border: string;
  input: string;
  ring: string;
  warning: string;
  gradientPrimary: string;
  gradientAccent: string;
}

export interface Theme {
  id: string;
  name: string;
  /** Dictionary key of the theme's description. */
  description: string;
  type: "dark" | "light";
  colors: ThemeColors;
}

export const COLOR_PROPERTIES: ReadonlyArray<readonly [keyof ThemeColors, string]> = [
  ["background", "--background"],
  ["foreground", "--foreground"],
  ["card", "--card"],
  ["cardForeground", "--card-foreground"],
  ["popover", "--popover"],
  ["popoverForeground", "--popover-foreground"],
  ["primary", "--primary"],
  ["primaryForeground", "--primary-foreground"],
  ["secondary", "--secondary"],
  ["secondaryForeground", "--secondary-foreground"],
  ["muted", "--muted"],
  ["mutedForeground", "--muted-foreground"],
  ["accent", "--accent"],
  ["accentForeground", "--accent-foreground"],
  ["destructive", "--destructive"],
  ["destructiveForeground", "--destructive-foreground"],
  ["border", "--border"],
  ["input", "--input"],
  ["ring", "--ring"],
  ["warning", "--warning"],
  ["gradientPrimary", "--gradient-primary"],
  ["gradientAccent", "--gradient-accent"],
];

// id, name, type, the dictionary key of its description, then background, foreground, card, primary, primaryForeground, secondary,
// mutedForeground, accent, accentForeground, destructive, border, warning, gradientPrimary, gradientAccent.
type Row = [string, string, "dark" | "light", string, ...string[]];

const rows: Row[] = [
  ["classic-purple", "Classic Purple", "dark", "theme_classic-purple", "252 20% 11%", "210 40% 98%", "252 20% 11%", "255 60% 65%", "210 40% 98%", "252 15% 20%", "240 5% 65%", "150 80% 40%", "210 40% 98%", "0 84% 60%", "252 15% 25%", "38 92% 50%", "#8b5cf6", "#10b981"],
  ["cyberpunk", "Cyberpunk", "dark", "theme_cyberpunk", "270 30% 8%", "300 100% 95%", "270 30% 10%", "320 100% 60%", "0 0% 100%", "270 25% 18%", "280 30% 60%", "180 100% 50%", "0 0% 0%", "350 100% 60%", "280 40% 25%", "45 100% 55%", "#ff0080", "#00ffff"],
  ["ocean-deep", "Ocean Deep", "dark", "theme_ocean-deep", "220 35% 10%", "210 40% 98%", "220 35% 12%", "200 100% 50%", "0 0% 100%", "220 30% 18%", "215 20% 60%", "160 84% 45%", "0 0% 100%", "0 72% 55%", "220 30% 22%", "38 92% 50%", "#0099ff", "#00d9a5"],
  ["forest-night", "Forest Night", "dark", "theme_forest-night", "150 20% 10%", "120 20% 95%", "150 20% 12%", "140 70% 45%", "0 0% 100%", "150 15% 18%", "140 15% 55%", "80 75% 50%", "0 0% 0%", "0 70% 55%", "150 15% 22%", "45 90% 50%", "#22c55e", "#a3e635"],
  ["volcanic", "Volcanic", "dark", "theme_volcanic", "15 25% 9%", "30 30% 96%", "15 25% 11%", "15 100% 55%", "0 0% 100%", "15 20% 18%", "20 20% 55%", "45 100% 55%", "0 0% 0%", "0 85% 55%", "15 20% 22%", "38 92% 50%", "#f97316", "#fbbf24"],
  ["midnight-gold", "Midnight Gold", "dark", "theme_midnight-gold", "40 15% 8%", "45 30% 95%", "40 15% 10%", "45 90% 55%", "0 0% 0%", "40 10% 18%", "45 15% 55%", "35 100% 50%", "0 0% 0%", "0 70% 50%", "40 12% 22%", "45 90% 55%", "#eab308", "#f59e0b"],
  ["starry-indigo", "Starry Indigo", "dark", "theme_starry-indigo", "235 30% 10%", "230 30% 96%", "235 30% 12%", "235 85% 65%", "0 0% 100%", "235 25% 20%", "235 20% 60%", "280 85% 65%", "0 0% 100%", "350 80% 55%", "235 25% 25%", "45 90% 55%", "#6366f1", "#a855f7"],
  ["rose-gold", "Rose Gold", "dark", "theme_rose-gold", "340 20% 10%", "340 20% 96%", "340 20% 12%", "340 80% 65%", "0 0% 100%", "340 15% 20%", "340 15% 55%", "25 80% 55%", "0 0% 100%", "0 70% 55%", "340 15% 25%", "38 90% 55%", "#f472b6", "#fb923c"],
  ["aurora-green", "Aurora Green", "dark", "theme_aurora-green", "180 25% 8%", "175 30% 96%", "180 25% 10%", "165 85% 45%", "0 0% 0%", "180 20% 18%", "175 15% 55%", "195 95% 50%", "0 0% 0%", "350 75% 55%", "180 20% 22%", "45 90% 55%", "#14b8a6", "#0ea5e9"],
  ["night-violet", "Night Violet", "dark", "theme_night-violet", "280 30% 9%", "280 20% 96%", "280 30% 11%", "280 85% 60%", "0 0% 100%", "280 25% 18%", "280 15% 55%", "200 90% 55%", "0 0% 100%", "0 75% 55%", "280 25% 22%", "45 90% 55%", "#a855f7", "#3b82f6"],
  ["pure-white", "Pure White", "light", "theme_pure-white", "220 12% 96%", "240 10% 15%", "220 10% 88%", "255 60% 55%", "0 0% 100%", "220 10% 84%", "240 5% 40%", "150 80% 35%", "0 0% 100%", "0 85% 55%", "220 12% 78%", "38 92% 50%", "#8b5cf6", "#10b981"],
  ["mint-fresh", "Mint Fresh", "light", "theme_mint-fresh", "150 20% 96%", "150 20% 15%", "150 18% 88%", "160 85% 40%", "0 0% 100%", "150 16% 82%", "150 15% 40%", "200 80% 50%", "0 0% 100%", "0 80% 55%", "150 18% 75%", "38 90% 50%", "#10b981", "#0ea5e9"],
  ["warm-orange", "Warm Orange", "light", "theme_warm-orange", "40 28% 96%", "30 20% 15%", "40 25% 88%", "25 95% 55%", "0 0% 100%", "40 20% 82%", "30 15% 40%", "45 100% 50%", "0 0% 0%", "0 80% 55%", "40 22% 75%", "38 90% 50%", "#f97316", "#eab308"],
  ["sky-blue", "Sky Blue", "light", "theme_sky-blue", "200 20% 96%", "210 25% 15%", "200 18% 88%", "200 95% 50%", "0 0% 100%", "200 16% 82%", "210 15% 40%", "160 80% 40%", "0 0% 100%", "0 80% 55%", "200 18% 75%", "38 90% 50%", "#0ea5e9", "#14b8a6"],
  ["sakura-pink", "Sakura Pink", "light", "theme_sakura-pink", "340 20% 96%", "340 20% 15%", "340 18% 88%", "340 85% 60%", "0 0% 100%", "340 16% 82%", "340 15% 45%", "280 75% 60%", "0 0% 100%", "0 80% 55%", "340 18% 75%", "38 90% 50%", "#ec4899", "#a855f7"],
  ["lavender", "Lavender", "light", "theme_lavender", "260 18% 96%", "260 20% 15%", "260 16% 88%", "260 80% 60%", "0 0% 100%", "260 14% 82%", "260 15% 45%", "200 85% 55%", "0 0% 100%", "0 80% 55%", "260 16% 75%", "38 90% 50%", "#8b5cf6", "#0ea5e9"],
  ["coffee-brown", "Coffee Brown", "light", "theme_coffee-brown", "30 18% 96%", "30 30% 15%", "30 16% 87%", "25 60% 45%", "0 0% 100%", "30 14% 81%", "30 15% 45%", "45 85% 50%", "0 0% 0%", "0 75% 55%", "30 16% 74%", "38 90% 50%", "#a16207", "#ca8a04"],
  ["lemon-yellow", "Lemon Yellow", "light", "theme_lemon-yellow", "60 25% 96%", "60 30% 15%", "60 22% 87%", "80 75% 45%", "0 0% 0%", "60 18% 81%", "60 15% 40%", "160 75% 40%", "0 0% 100%", "0 80% 55%", "60 20% 74%", "38 90% 50%", "#84cc16", "#22c55e"],
  ["minimal-gray", "Minimal Gray", "light", "theme_minimal-gray", "220 8% 96%", "0 0% 12%", "220 6% 87%", "0 0% 20%", "0 0% 100%", "220 6% 81%", "0 0% 45%", "210 75% 55%", "0 0% 100%", "0 80% 55%", "220 8% 74%", "38 90% 50%", "#374151", "#3b82f6"],
  ["oled-black", "OLED Black", "dark", "theme_oled-black", "0 0% 0%", "0 0% 95%", "0 0% 5%", "210 100% 55%", "0 0% 100%", "0 0% 12%", "0 0% 55%", "150 85% 45%", "0 0% 100%", "0 85% 55%", "0 0% 18%", "38 90% 50%", "#3b82f6", "#22c55e"],
];

// A light theme's popover is its card raised by two points of lightness.
function raiseLightness(hsl: string, points: number): string {
  const [h, s, l] = hsl.split(" ");
  return `${h} ${s} ${Number.parseFloat(l) + points}%`;
}

function build(row: Row, index: number): Theme {
  const [id, name, type, description, background, foreground, card, primary, primaryForeground, secondary,
    mutedForeground, accent, accentForeground, destructive, border, warning, gradientPrimary, gradientAccent] = row;
  return {
    id,
    name,
    type,
    description,
    colors: {
      background,
      foreground,
      card,
      cardForeground: foreground,
      popover: type === "dark" ? card : raiseLightness(card, 2),
      popoverForeground: foreground,
      primary,
      primaryForeground,
      secondary,
      secondaryForeground: foreground,
      muted: secondary,
      mutedForeground,
      accent,
      accentForeground,
      destructive,
      destructiveForeground: index === 0 ? "210 40% 98%" : "0 0% 100%",
      border,
      input: border,
      ring: primary,
      warning,
      gradientPrimary,
      gradientAccent,
    },
  };
}

export const themes: readonly Theme[] = Object.freeze(rows.map(build));

if (themes.length !== THEME_COUNT) throw new Error("theme table size");

export const DEFAULT_THEME_INDEX = appConfig.themeIndex;

export function themeAt(index: number): Theme {
  return themes[index] ?? themes[DEFAULT_THEME_INDEX];
}

/** Writes a theme's 22 colour properties onto the document root element, and the text colours on its primary fills and of its status hues. */
export function applyThemeColors(colors: ThemeColors, root: HTMLElement = document.documentElement): void {
  for (const [field, property] of COLOR_PROPERTIES) root.style.setProperty(property, colors[field]);
  const builtIn = themes.findIndex((theme) => theme.colors === colors);
  const derived = builtIn >= 0 ? builtInDerivedColors(builtIn) : measureDerivedColors(colors);
  for (const [property, colour] of derived) root.style.setProperty(property, colour);
}

/** Paints a theme: its colours on the root element and its kind ("theme-dark" or "theme-light") on the body. */
export function applyTheme(theme: Theme): void {
  applyThemeColors(theme.colors);
  document.body.classList.remove("theme-light", "theme-dark");
  document.body.classList.add(`theme-${theme.type}`);
}

export function clampThemeIndex(index: number): number {
  if (!Number.isFinite(index)) return DEFAULT_THEME_INDEX;
  return Math.min(THEME_COUNT - 1, Math.max(0, Math.trunc(index)));
}
