import { useWidthAtLeast } from "./useWidthAtLeast";

/** True while the window is narrower than 768 px. */
export function useIsMobile(): boolean {
  return !useWidthAtLeast(768);
}
