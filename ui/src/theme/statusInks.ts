// Status texts in fixed hues (pending yellow, paid green, cancelled red, balance blue, ...) read at 4.5:1 in every
// theme: each hue as it is where it reads on the theme's surfaces, else moved towards the theme's text colour
// just far enough. Fills and tints keep the hue itself; only the text colour changes.
import { contrast, LEAST_CONTRAST, over, rgbOf, type Rgb } from "./primaryText";
import type { ThemeColors } from "./themes";

/** The palette steps the screens write their status texts in, as the utility classes define them (OKLCH). */
export const STATUS_HUES: ReadonlyArray<readonly [string, readonly [number, number, number]]> = [
  ["yellow-500", [0.795, 0.184, 86.047]],
  ["yellow-400", [0.852, 0.199, 91.936]],
  ["amber-500", [0.769, 0.188, 70.08]],
  ["orange-400", [0.75, 0.183, 55.934]],
  ["green-500", [0.723, 0.219, 149.579]],
  ["green-400", [0.792, 0.209, 151.711]],
  ["red-500", [0.637, 0.237, 25.331]],
  ["red-400", [0.704, 0.191, 22.216]],
  ["blue-500", [0.623, 0.214, 259.815]],
  ["blue-400", [0.707, 0.165, 254.624]],
  ["purple-500", [0.627, 0.265, 303.9]],
];

/** An OKLCH colour as sRGB channels 0..255, clipped to the gamut. */
export function rgbOfOklch([l, c, h]: readonly [number, number, number]): Rgb {
  const a = c * Math.cos((h * Math.PI) / 180);
  const b = c * Math.sin((h * Math.PI) / 180);
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const linear = [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ];
  const encode = (x: number) => {
    const v = Math.min(1, Math.max(0, x));
    return 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * v ** (1 / 2.4) - 0.055);
  };
  return linear.map(encode) as unknown as Rgb;
}

// Kept above the least contrast: the page draws in whole channel steps and its glass varies a little.
const TARGET = LEAST_CONTRAST + 0.2;
const TINTS = [0, 0.1, 0.2];

/** The surfaces a status text sits on in this theme, each bare and under the hue's own tint. */
export function statusSurfaces(colors: ThemeColors, hue: Rgb): Rgb[] {
  const background = rgbOf(colors.background);
  const foreground = rgbOf(colors.foreground);
  const dark = contrast(background, [0, 0, 0]) < contrast(foreground, [0, 0, 0]);
  // Glass panes: the background towards black on dark themes, a white pane on light ones.
  const glass: Rgb = dark ? over([0, 0, 0], 0.4, background) : [255, 255, 255];
  const bases = [background, rgbOf(colors.card), rgbOf(colors.secondary), glass];
  return bases.flatMap((base) => TINTS.map((tint) => over(hue, tint, base)));
}

/** The text colour of a status hue in this theme, as an rgb() text. */
export function statusInk(colors: ThemeColors, hue: Rgb): string {
  const surfaces = statusSurfaces(colors, hue);
  const text = rgbOf(colors.foreground);
  for (let step = 0; step <= 50; step += 1) {
    const ink = over(text, step / 50, hue);
    if (Math.min(...surfaces.map((s) => contrast(ink, s))) >= TARGET) return `rgb(${ink.map((c) => Math.round(c)).join(" ")})`;
  }
  return `hsl(${colors.foreground})`;
}

/** The theme's own colours that texts are written in, each read the same way. */
export const THEME_HUES = ["primary", "accent", "destructive", "warning"] as const;

/** The custom properties written with a theme: `--ink-<step>` for each status hue and each of the theme's own. */
export function statusInkProperties(colors: ThemeColors): [string, string][] {
  return [
    ...STATUS_HUES.map(([step, oklch]): [string, string] => [`--ink-${step}`, statusInk(colors, rgbOfOklch(oklch))]),
    ...THEME_HUES.map((name): [string, string] => [`--ink-${name}`, statusInk(colors, rgbOf(colors[name]))]),
  ];
}
