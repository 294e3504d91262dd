// Which theme the page starts with: the stored index when it is a valid one, else the default.
import { appConfig } from "../config";

export const THEME_COUNT = 20;
export const THEME_INDEX_KEY = `${appConfig.appId}-theme-index`;

export function readStoredThemeIndex(storage: Pick<Storage, "getItem"> = window.localStorage): number {
  let raw: string | null = null;
  try {
    raw = storage.getItem(THEME_INDEX_KEY);
  } catch {
    // Storage can be refused by the web view; the default theme applies.
  }
  if (raw === null) return appConfig.themeIndex;
  const index = Number.parseInt(raw, 10);
  return Number.isInteger(index) && index >= 0 && index < THEME_COUNT ? index : appConfig.themeIndex;
}
