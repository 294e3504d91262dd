import { describe, expect, it } from "vitest";
import { contrast, LEAST_CONTRAST, rgbOf } from "./primaryText";
import { rgbOfOklch, STATUS_HUES, statusInk, statusSurfaces, THEME_HUES } from "./statusInks";
import { themes } from "./themes";

const rgbOfInk = (ink: string) => ink.replace(/^rgb\(|\)$/g, "").split(" ").map(Number) as unknown as [number, number, number];

describe("status inks", () => {
  it("converts the palette's OKLCH to sRGB", () => {
    // green-500 and red-500 as the utility classes draw them.
    expect(rgbOfOklch([0.723, 0.219, 149.579]).map(Math.round)).toEqual([0, 201, 80]);
    expect(rgbOfOklch([0.637, 0.237, 25.331]).map(Math.round)).toEqual([251, 44, 54]);
  });

  it.each(themes.map((theme, index) => [index, theme.id, theme] as const))("theme %i (%s): every status hue reads at 4.5:1 on its surfaces", (_index, _id, theme) => {
    for (const [step, oklch] of STATUS_HUES) {
      const hue = rgbOfOklch(oklch);
      const ink = rgbOfInk(statusInk(theme.colors, hue));
      const worst = Math.min(...statusSurfaces(theme.colors, hue).map((s) => contrast(ink, s)));
      expect(worst, step).toBeGreaterThanOrEqual(LEAST_CONTRAST);
    }
    for (const name of THEME_HUES) {
      const hue = rgbOf(theme.colors[name]);
      const ink = rgbOfInk(statusInk(theme.colors, hue));
      expect(Math.min(...statusSurfaces(theme.colors, hue).map((s) => contrast(ink, s))), name).toBeGreaterThanOrEqual(LEAST_CONTRAST);
    }
  });

  it("keeps a hue that already reads, and moves one that does not only part of the way to the text colour", () => {
    const oled = themes.find((t) => t.id === "oled-black")!;
    const green = rgbOfOklch([0.723, 0.219, 149.579]);
    expect(statusInk(oled.colors, green)).toBe(`rgb(${green.map(Math.round).join(" ")})`);
    const lavender = themes.find((t) => t.id === "lavender")!;
    const yellow = rgbOfOklch([0.795, 0.184, 86.047]);
    const ink = rgbOfInk(statusInk(lavender.colors, yellow));
    expect(ink).not.toEqual(rgbOf(lavender.colors.foreground).map(Math.round));
    // Still a yellow: red and green well above blue.
    expect(Math.min(ink[0], ink[1])).toBeGreaterThan(ink[2] + 30);
  });
});
