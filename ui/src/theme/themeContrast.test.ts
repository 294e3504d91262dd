// The theme table's text colours against the fills they are drawn on, by the WCAG contrast ratio: a row whose
// button text would read faint fails here without opening a window.
import { describe, expect, it } from "vitest";
import { themes } from "./themes";

type Rgb = readonly [number, number, number];

const LEAST = 4.5;
const WHITE: Rgb = [255, 255, 255];

function rgbOf(hsl: string): Rgb {
  const [h, s, l] = hsl.split(" ").map((part) => Number.parseFloat(part));
  const a = (s / 100) * Math.min(l / 100, 1 - l / 100);
  const channel = (n: number) => {
    const k = (n + h / 30) % 12;
    return 255 * (l / 100 - a * Math.max(-1, Math.min(k - 3, 9 - k, 1)));
  };
  return [channel(0), channel(8), channel(4)];
}

/** `top` at `alpha` drawn over the opaque `under`. */
function over(top: Rgb, alpha: number, under: Rgb): Rgb {
  return [0, 1, 2].map((i) => top[i] * alpha + under[i] * (1 - alpha)) as unknown as Rgb;
}

function luminance(rgb: Rgb): number {
  const lin = (c: number) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(rgb[0]) + 0.7152 * lin(rgb[1]) + 0.0722 * lin(rgb[2]);
}

function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe.each(themes.map((theme, index) => [index, theme.id, theme] as const))("theme %i (%s)", (_index, _id, theme) => {
  const c = theme.colors;
  const background = rgbOf(c.background);
  const card = rgbOf(c.card);
  // Glass panes go from the page's background towards black on dark themes and towards white on light ones.
  const glass = theme.type === "dark" ? over([0, 0, 0], 0.4, background) : WHITE;

  it("draws its primary-foreground text at 4.5:1 on the full primary fill and at 80 % over every surface", () => {
    const primary = rgbOf(c.primary);
    const text = rgbOf(c.primaryForeground);
    const fills: Array<[string, Rgb]> = [
      ["primary", primary],
      ["primary/80 over background", over(primary, 0.8, background)],
      ["primary/80 over card", over(primary, 0.8, card)],
      ["primary/80 over glass", over(primary, 0.8, glass)],
    ];
    for (const [where, fill] of fills) expect(contrast(text, fill), where).toBeGreaterThanOrEqual(LEAST);
  });

  it("carries white text at 4.5:1 on its deepened destructive fill", () => {
    const deep = over(rgbOf(c.destructive), 0.8, [0, 0, 0]);
    expect(contrast(WHITE, deep)).toBeGreaterThanOrEqual(LEAST);
  });

  it("draws its foreground at 4.5:1 on the background and the card", () => {
    const foreground = rgbOf(c.foreground);
    expect(contrast(foreground, background)).toBeGreaterThanOrEqual(LEAST);
    expect(contrast(foreground, card)).toBeGreaterThanOrEqual(LEAST);
  });
});

it("measures the known WCAG figures", () => {
  expect(contrast(WHITE, [0, 0, 0])).toBeCloseTo(21, 5);
  expect(contrast(rgbOf("0 0% 100%"), rgbOf("0 0% 46.3%"))).toBeCloseTo(4.54, 1);
  expect(rgbOf("210 100% 50%").map(Math.round)).toEqual([0, 128, 255]);
});
