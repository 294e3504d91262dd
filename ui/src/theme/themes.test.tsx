import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ThemeProvider, useThemeContext, type ThemeContextValue } from "./ThemeProvider";
import { COLOR_PROPERTIES, themes } from "./themes";

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.body.className = "";
});

function mount(): { current: ThemeContextValue } {
  const ref = {} as { current: ThemeContextValue };
  function Probe() {
    ref.current = useThemeContext();
    return null;
  }
  render(
    <ThemeProvider>
      <Probe />
    </ThemeProvider>,
  );
  return ref;
}

describe("the theme table", () => {
  it("holds twenty themes whose derived colours follow the table's relations", () => {
    expect(themes).toHaveLength(20);
    themes.forEach((theme, index) => {
      const c = theme.colors;
      expect(c.cardForeground).toBe(c.foreground);
      expect(c.secondaryForeground).toBe(c.foreground);
      expect(c.muted).toBe(c.secondary);
      expect(c.input).toBe(c.border);
      expect(c.ring).toBe(c.primary);
      expect(c.destructiveForeground).toBe(index === 0 ? "210 40% 98%" : "0 0% 100%");
      if (theme.type === "dark") expect(c.popover).toBe(c.card);
    });
    expect(themes[10].colors.popover).toBe("220 10% 90%");
    expect(themes[16].colors.popover).toBe("30 16% 89%");
  });

  it("has starry-indigo as theme 6 with its 22 values", () => {
    const t = themes[6];
    expect(t.id).toBe("starry-indigo");
    expect(Object.values(t.colors)).toEqual([
      "235 30% 10%", "230 30% 96%", "235 30% 12%", "230 30% 96%", "235 30% 12%", "230 30% 96%", "235 85% 65%",
      "0 0% 100%", "235 25% 20%", "230 30% 96%", "235 25% 20%", "235 20% 60%", "280 85% 65%", "0 0% 100%",
      "350 80% 55%", "0 0% 100%", "235 25% 25%", "235 25% 25%", "235 85% 65%", "45 90% 55%", "#6366f1", "#a855f7",
    ]);
    expect(COLOR_PROPERTIES.map(([field]) => field)).toEqual(Object.keys(t.colors));
  });
});

describe("ThemeProvider", () => {
  it("starts at theme 6 and paints it", () => {
    const theme = mount();
    expect(theme.current.themeIndex).toBe(6);
    expect(document.body.classList.contains("theme-dark")).toBe(true);
    expect(document.documentElement.style.getPropertyValue("--primary")).toBe("235 85% 65%");
  });

  it("wraps next and previous at the ends", () => {
    localStorage.setItem("Tessavorn-theme-index", "19");
    const theme = mount();
    act(() => theme.current.nextTheme());
    expect(theme.current.themeIndex).toBe(0);
    act(() => theme.current.prevTheme());
    expect(theme.current.themeIndex).toBe(19);
  });

  it.each([
    [-3, 0],
    [40, 19],
    [7, 7],
  ])("clamps index %i to %i and stores it", (given, kept) => {
    const theme = mount();
    act(() => theme.current.setThemeIndex(given));
    expect(theme.current.themeIndex).toBe(kept);
    expect(localStorage.getItem("Tessavorn-theme-index")).toBe(String(kept));
  });

  it("switches the body class for a light theme chosen by id and ignores unknown ids", () => {
    const theme = mount();
    act(() => theme.current.setThemeById("pure-white"));
    expect(document.body.classList.contains("theme-light")).toBe(true);
    expect(document.body.classList.contains("theme-dark")).toBe(false);
    expect(localStorage.getItem("Tessavorn-theme-index")).toBe("10");
    act(() => theme.current.setThemeById("no-such-theme"));
    expect(theme.current.themeIndex).toBe(10);
  });

  it("throws outside its provider", () => {
    function Lonely() {
      useThemeContext();
      return null;
    }
    expect(() => render(<Lonely />)).toThrow("useThemeContext must be used within a ThemeProvider");
  });
});
