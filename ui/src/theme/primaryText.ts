// The text colour on a primary fill, chosen per theme for the fill as it is drawn: the theme's own
// primaryForeground where it reads at 4.5:1, else the darker or lighter of the theme's text colours that does.
import type { ThemeColors } from "./themes";

export type Rgb = readonly [number, number, number];

export const LEAST_CONTRAST = 4.5;
const WHITE: Rgb = [255, 255, 255];
const BLACK: Rgb = [0, 0, 0];

/** An "H S% L%" triplet as sRGB channels 0..255. */
export function rgbOf(hsl: string): Rgb {
  const [h, s, l] = hsl.split(" ").map((part) => Number.parseFloat(part));
  const a = (s / 100) * Math.min(l / 100, 1 - l / 100);
  const channel = (n: number) => {
    const k = (n + h / 30) % 12;
    return 255 * (l / 100 - a * Math.max(-1, Math.min(k - 3, 9 - k, 1)));
  };
  return [channel(0), channel(8), channel(4)];
}

/** `top` at `alpha` drawn over the opaque `under`. */
export function over(top: Rgb, alpha: number, under: Rgb): Rgb {
  return [0, 1, 2].map((i) => top[i] * alpha + under[i] * (1 - alpha)) as unknown as Rgb;
}

function luminance(rgb: Rgb): number {
  const lin = (c: number) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(rgb[0]) + 0.7152 * lin(rgb[1]) + 0.0722 * lin(rgb[2]);
}

/** The WCAG contrast ratio of two opaque colours. */
export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** How the primary colour is laid: the full fill, or the buttons' fill at 80 % over the page's surfaces. */
export type PrimaryFill = "solid" | "soft";

/** The colours a primary fill ends up as on screen. */
export function primaryFills(colors: ThemeColors, fill: PrimaryFill): Rgb[] {
  const primary = rgbOf(colors.primary);
  if (fill === "solid") return [primary];
  const background = rgbOf(colors.background);
  const dark = luminance(background) < luminance(rgbOf(colors.foreground));
  // Glass panes go from the page's background towards black on dark themes and towards white on light ones.
  const glass = dark ? over(BLACK, 0.4, background) : WHITE;
  return [background, rgbOf(colors.card), glass].map((under) => over(primary, 0.8, under));
}

const worst = (text: Rgb, fills: Rgb[]) => Math.min(...fills.map((fill) => contrast(text, fill)));

/** The "H S% L%" text colour for a primary fill of this theme. */
export function textOnPrimary(colors: ThemeColors, fill: PrimaryFill): string {
  const fills = primaryFills(colors, fill);
  if (worst(rgbOf(colors.primaryForeground), fills) >= LEAST_CONTRAST) return colors.primaryForeground;
  const texts = [colors.foreground, colors.primaryForeground, colors.accentForeground, colors.destructiveForeground, colors.background]
    .sort((a, b) => luminance(rgbOf(a)) - luminance(rgbOf(b)));
  const ends = [texts[0], texts[texts.length - 1]]
    .map((text) => [text, worst(rgbOf(text), fills)] as const)
    .sort((a, b) => b[1] - a[1]);
  if (ends[0][1] >= LEAST_CONTRAST) return ends[0][0];
  // No text colour of the theme reads there: the plain end that reads best.
  return worst(BLACK, fills) >= worst(WHITE, fills) ? "0 0% 0%" : "0 0% 100%";
}

/** The derived properties written beside the theme's 22: the text colours on a solid and on a soft primary fill. */
export const PRIMARY_TEXT_PROPERTIES: ReadonlyArray<readonly [PrimaryFill, string]> = [
  ["solid", "--on-primary"],
  ["soft", "--on-primary-soft"],
];
