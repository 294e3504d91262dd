// Speed arithmetic of the traffic graph: all traffic from the core's event, proxied traffic from connection totals.

export interface Sample {
  time: number;
  upload: number;
  download: number;
}

export const SAMPLE_COUNT = 120;
export const INITIAL_PEAK = 100;

export function emptySeries(): Sample[] {
  return Array.from({ length: SAMPLE_COUNT }, (_, i) => ({ time: i, upload: 0, download: 0 }));
}

export function pushSample(series: Sample[], sample: Sample): Sample[] {
  return [...series.slice(series.length - SAMPLE_COUNT + 1), sample];
}

export function nextPeak(peak: number, upload: number, download: number): number {
  return Math.max(0.99 * peak, Math.max(upload, download));
}

export interface ConnectionTotals {
  id: string;
  upload: number;
  download: number;
  chains?: string[];
}

export interface ProxyTotalsState {
  time: number | null;
  totals: Map<string, { upload: number; download: number }>;
}

export interface Speeds {
  upload: number;
  download: number;
}

function proxied(c: ConnectionTotals): boolean {
  const chains = c.chains ?? [];
  return chains.length > 0 && !chains.some((hop) => String(hop).toUpperCase() === "DIRECT");
}

/**
 * Proxy-only speeds (KB/s) from the growth of each proxied connection's totals since the previous sample.
 * Returns the speeds and the state for the next sample; closed connections drop out, new ones count from
 * their second sample.
 */
export function proxySpeeds(
  connections: ConnectionTotals[],
  previous: ProxyTotalsState,
  now: number,
): { speeds: Speeds; state: ProxyTotalsState } {
  const totals = new Map<string, { upload: number; download: number }>();
  let up = 0;
  let down = 0;
  for (const c of connections) {
    if (!proxied(c)) continue;
    const upload = Number(c.upload) || 0;
    const download = Number(c.download) || 0;
    totals.set(c.id, { upload, download });
    const before = previous.totals.get(c.id);
    if (before) {
      up += Math.max(0, upload - before.upload);
      down += Math.max(0, download - before.download);
    }
  }
  let speeds: Speeds = { upload: 0, download: 0 };
  if (previous.time !== null) {
    const seconds = (now - previous.time) / 1000;
    if (seconds > 0) speeds = { upload: up / 1024 / seconds, download: down / 1024 / seconds };
  }
  return { speeds, state: { time: now, totals } };
}
