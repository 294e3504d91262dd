// The colours written beside a theme's own 22: the text on its primary fills and the inks of the status hues,
// each measured against the theme's surfaces. Measuring takes a good share of the first screen's time in a cold
// page, so the built-in themes' results are measured at build time (virtual:theme-derived-colors); other colours
// are measured when applied.
import builtIn from "virtual:theme-derived-colors";
import { PRIMARY_TEXT_PROPERTIES, textOnPrimary } from "./primaryText";
import { statusInkProperties } from "./statusInks";
import type { ThemeColors } from "./themes";

export type DerivedColors = ReadonlyArray<readonly [string, string]>;

export function measureDerivedColors(colors: ThemeColors): [string, string][] {
  return [
    ...PRIMARY_TEXT_PROPERTIES.map(([fill, property]): [string, string] => [property, textOnPrimary(colors, fill)]),
    ...statusInkProperties(colors),
  ];
}

/** The derived colours of the built-in theme at `index`, as measured at build time. */
export function builtInDerivedColors(index: number): DerivedColors {
  const values = builtIn.values[index];
  if (!values) throw new Error(`no derived colours of theme ${index}`);
  return builtIn.properties.map((property, i) => [property, values[i]] as const);
}
