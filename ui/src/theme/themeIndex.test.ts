import { describe, expect, it } from "vitest";
import { THEME_INDEX_KEY, readStoredThemeIndex } from "./themeIndex";

function storageWith(value: string | null) {
  return { getItem: (key: string) => (key === THEME_INDEX_KEY ? value : null) };
}

describe("readStoredThemeIndex", () => {
  it("uses the page's own storage key", () => {
    expect(THEME_INDEX_KEY).toBe("Tessavorn-theme-index");
  });

  it.each([
    ["0", 0],
    ["19", 19],
    ["3", 3],
    [null, 6],
    ["20", 6],
    ["25", 6],
    ["-1", 6],
    ["abc", 6],
    ["", 6],
  ])("reads %j as theme %i", (stored, index) => {
    expect(readStoredThemeIndex(storageWith(stored))).toBe(index);
  });

  it("falls back to the default when storage refuses", () => {
    const refusing = {
      getItem: () => {
        throw new DOMException("denied", "SecurityError");
      },
    };
    expect(readStoredThemeIndex(refusing)).toBe(6);
  });
});
