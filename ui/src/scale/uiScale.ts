// The desktop page is one 1100 x 720 design, zoomed as a whole; these are its pure rules.
export const BASE_WIDTH = 1100;
export const BASE_HEIGHT = 720;
export const SCREEN_SHARE = 0.6;
export const MIN_SCALE = 0.5;
export const MAX_SCALE = 1.25;
export const SCALE_KEY = "ui-scale-preference";

export function clampScale(value: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, value));
}

/** The largest scale (at most 1) at which the window takes at most 60 % of the monitor each way. */
export function computeAutoScale(width: number, height: number): number {
  const ratio = Math.max(BASE_WIDTH / width, BASE_HEIGHT / height);
  const scale = ratio > SCREEN_SHARE ? SCREEN_SHARE / ratio : 1;
  return clampScale(scale);
}

export interface ScalePreference {
  scale: number;
  isAuto: boolean;
}

export function readScalePreference(storage: Pick<Storage, "getItem"> = window.localStorage): ScalePreference | null {
  try {
    const raw = storage.getItem(SCALE_KEY);
    if (raw === null) return null;
    const value = JSON.parse(raw) as unknown;
    if (!value || typeof value !== "object") return null;
    const { scale, isAuto } = value as Record<string, unknown>;
    if (typeof isAuto !== "boolean") return null;
    if (typeof scale !== "number" || !Number.isFinite(scale) || scale <= 0) return null;
    // A stored scale outside the usable range would give a window too small to use or larger than the screen.
    return { scale: clampScale(scale), isAuto };
  } catch {
    return null;
  }
}

export function writeScalePreference(pref: ScalePreference, storage: Pick<Storage, "setItem"> = window.localStorage): void {
  try {
    storage.setItem(SCALE_KEY, JSON.stringify(pref));
  } catch {
    // The scale still applies while the page lives.
  }
}

export function windowSizeFor(scale: number): { width: number; height: number } {
  return { width: Math.round(BASE_WIDTH * scale), height: Math.round(BASE_HEIGHT * scale) };
}
