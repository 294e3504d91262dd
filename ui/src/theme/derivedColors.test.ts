import { describe, expect, it } from "vitest";
import builtIn from "virtual:theme-derived-colors";
import { builtInDerivedColors, measureDerivedColors } from "./derivedColors";
import { applyThemeColors, themes } from "./themes";

function writtenColours(colors: Parameters<typeof applyThemeColors>[0]): [string, string][] {
  const root = document.createElement("div");
  applyThemeColors(colors, root);
  return measureDerivedColors(colors).map(([property]) => [property, root.style.getPropertyValue(property)]);
}

describe("derived theme colours", () => {
  it("are measured at build time for every built-in theme, as the page would measure them", () => {
    expect(builtIn.values).toHaveLength(themes.length);
    themes.forEach((theme, index) => {
      expect(builtInDerivedColors(index), theme.id).toEqual(measureDerivedColors(theme.colors));
      expect(writtenColours(theme.colors), theme.id).toEqual(measureDerivedColors(theme.colors));
    });
  });

  it("are measured when applied for colours of no built-in theme", () => {
    const colors = { ...themes[0].colors, primary: "200 90% 40%" };
    expect(measureDerivedColors(colors)).not.toEqual(builtInDerivedColors(0));
    expect(writtenColours(colors)).toEqual(measureDerivedColors(colors));
  });
});
