// Build step that measures the built-in themes' derived colours (src/theme/derivedColors.ts) once, so the page
// looks them up instead of measuring them as it starts: `virtual:theme-derived-colors` holds the derived
// properties' names and, per theme in the table's order, their values.
import { fileURLToPath } from "node:url";
import { runnerImport, type Plugin } from "vite";

const ID = "virtual:theme-derived-colors";
const RESOLVED = `\0${ID}`;
const THEMES = fileURLToPath(new URL("../src/theme/themes.ts", import.meta.url));
const DERIVED = fileURLToPath(new URL("../src/theme/derivedColors.ts", import.meta.url));

interface ThemesModule {
  themes: readonly { colors: object }[];
}
interface DerivedModule {
  measureDerivedColors: (colors: object) => [string, string][];
}

// While the table is being made the theme modules are read with an empty one, which they never consult here.
const emptyTable: Plugin = {
  name: "theme-derived-colors-empty",
  resolveId: (id) => (id === ID ? RESOLVED : undefined),
  load: (id) => (id === RESOLVED ? "export default { properties: [], values: [] };" : undefined),
};

export function themeDerivedColors(): Plugin {
  let made: Promise<{ code: string; dependencies: string[] }> | null = null;
  const make = async () => {
    const config = { configFile: false as const, plugins: [emptyTable], logLevel: "silent" as const };
    const [themes, derived] = await Promise.all([
      runnerImport<ThemesModule>(THEMES, config),
      runnerImport<DerivedModule>(DERIVED, config),
    ]);
    const measured = themes.module.themes.map((theme) => derived.module.measureDerivedColors(theme.colors));
    const properties = measured[0].map(([property]) => property);
    if (measured.some((row) => row.length !== properties.length || row.some(([property], i) => property !== properties[i]))) {
      throw new Error("theme-derived-colors: the themes' derived properties differ");
    }
    const table = { properties, values: measured.map((row) => row.map(([, value]) => value)) };
    return {
      code: `export default ${JSON.stringify(table)};`,
      dependencies: [...themes.dependencies, ...derived.dependencies, THEMES, DERIVED],
    };
  };
  return {
    name: "theme-derived-colors",
    resolveId: (id) => (id === ID || id === RESOLVED ? RESOLVED : undefined),
    async load(id) {
      if (id !== RESOLVED) return undefined;
      made ??= make();
      const { code, dependencies } = await made;
      dependencies.forEach((file) => this.addWatchFile(file));
      return code;
    },
  };
}
