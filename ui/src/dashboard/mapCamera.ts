// The world map's fixed geography and camera arithmetic.

export const capitalCoordinates: Readonly<Record<string, readonly [number, number]>> = Object.freeze({
  CN: [116.4074, 39.9042],
  HK: [114.1694, 22.3193],
  TW: [121.5654, 25.033],
  JP: [139.6917, 35.6895],
  KR: [126.978, 37.5665],
  SG: [103.8198, 1.3521],
  MY: [101.6869, 3.139],
  TH: [100.5018, 13.7563],
  VN: [105.8342, 21.0278],
  ID: [106.8456, -6.2088],
  PH: [120.9842, 14.5995],
  IN: [77.1025, 28.7041],
  GB: [-0.1276, 51.5074],
  DE: [13.405, 52.52],
  FR: [2.3522, 48.8566],
  NL: [4.9041, 52.3676],
  RU: [37.6173, 55.7558],
  TR: [28.9784, 41.0082],
  US: [-77.0369, 38.9072],
  CA: [-75.6972, 45.4215],
  BR: [-43.1729, -22.9068],
  AR: [-58.3816, -34.6037],
  AU: [151.2093, -33.8688],
});

export const defaultMapCenter: readonly [number, number] = [121.5, 25];

export function clampZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return 4;
  return Math.min(10, Math.max(2, zoom));
}

/** The code the connection aims at: the chosen country, else the exit IP's country. */
export function targetCode(activeId: string | undefined, proxyCountryCode: string | undefined): string | undefined {
  if (activeId && activeId.toUpperCase() !== "AUTO") return activeId.toUpperCase();
  if (proxyCountryCode) return proxyCountryCode.toUpperCase();
  return undefined;
}

/** Cubic Bézier (0.42, 0, 0.58, 1) easing at time t in [0, 1]. */
export function easeInOut(t: number): number {
  const x1 = 0.42;
  const x2 = 0.58;
  const bx = (s: number) => 3 * (1 - s) * (1 - s) * s * x1 + 3 * (1 - s) * s * s * x2 + s * s * s;
  const by = (s: number) => 3 * (1 - s) * s * s + s * s * s;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (bx(mid) < t) lo = mid;
    else hi = mid;
  }
  return by((lo + hi) / 2);
}
