// The theme table's text colours against the fills they are drawn on, by the WCAG contrast ratio: a row whose
// button text would read faint fails here without opening a window.
import { describe, expect, it } from "vitest";
import { contrast, LEAST_CONTRAST as LEAST, over, primaryFills, rgbOf, textOnPrimary, type Rgb } from "./primaryText";
import { themes } from "./themes";

const WHITE: Rgb = [255, 255, 255];

describe.each(themes.map((theme, index) => [index, theme.id, theme] as const))("theme %i (%s)", (_index, _id, theme) => {
  const c = theme.colors;
  const background = rgbOf(c.background);
  const card = rgbOf(c.card);

  it.each(["solid", "soft"] as const)("draws the text on its %s primary fill at 4.5:1", (fill) => {
    const text = rgbOf(textOnPrimary(c, fill));
    for (const shown of primaryFills(c, fill)) expect(contrast(text, shown)).toBeGreaterThanOrEqual(LEAST);
  });

  it("keeps its own primaryForeground on a fill where that reads at 4.5:1", () => {
    for (const fill of ["solid", "soft"] as const) {
      const own = primaryFills(c, fill).every((shown) => contrast(rgbOf(c.primaryForeground), shown) >= LEAST);
      if (own) expect(textOnPrimary(c, fill)).toBe(c.primaryForeground);
    }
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

it("chooses the darker or lighter text where the theme's own does not read", () => {
  // Forest Night: white on its green reads at 2.3:1, its black accent text does.
  expect(textOnPrimary(themes[3].colors, "solid")).toBe("0 0% 0%");
  // Sky Blue: white reads at 2.6:1, its own dark foreground does.
  expect(textOnPrimary(themes[13].colors, "solid")).toBe("210 25% 15%");
  // Starry Indigo keeps its white.
  expect(textOnPrimary(themes[6].colors, "solid")).toBe("0 0% 100%");
});

it("measures the known WCAG figures", () => {
  expect(contrast(WHITE, [0, 0, 0])).toBeCloseTo(21, 5);
  expect(contrast(rgbOf("0 0% 100%"), rgbOf("0 0% 46.3%"))).toBeCloseTo(4.54, 1);
  expect(rgbOf("210 100% 50%").map(Math.round)).toEqual([0, 128, 255]);
});
