// Speed arithmetic of the traffic graph: all traffic from the core's event, proxied traffic from connection totals,
// and what the graph shows of them, built only anew when it differs from what is shown.
import { monotonePath } from "../ui/monotonePath";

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

export const CHART_WIDTH = 240;
export const CHART_HEIGHT = 60;

export interface ChartPaths {
  downLine: string;
  downFill: string;
  upLine: string;
  upFill: string;
}

/** The chart's two smooth lines and their filled areas; the scale tops at twice the peak, at least 100 KB/s. */
export function chartPaths(series: Sample[], peak: number): ChartPaths {
  const top = Math.max(INITIAL_PEAK, 2 * peak);
  const xs = series.map((_, i) => (i / Math.max(1, series.length - 1)) * CHART_WIDTH);
  const y = (v: number) => CHART_HEIGHT - (Math.min(v, top) / top) * CHART_HEIGHT;
  const line = (key: "upload" | "download") => monotonePath(xs, series.map((s) => y(s[key])));
  const fill = (path: string) => `${path}L${CHART_WIDTH},${CHART_HEIGHT}L0,${CHART_HEIGHT}Z`;
  const downLine = line("download");
  const upLine = line("upload");
  return { downLine, downFill: fill(downLine), upLine, upFill: fill(upLine) };
}

/** The figures and chart the graph shows: speeds in whole KB/s. */
export interface TrafficView {
  upload: number;
  download: number;
  paths: ChartPaths;
  flat: boolean;  // every sample is zero: the chart is the baseline, whatever the peak
}

const isFlat = (series: Sample[]) => series.every((s) => s.upload === 0 && s.download === 0);

/**
 * What the graph shows after a sample: `previous` itself when nothing visible changed, so the page neither
 * renders nor repaints the idle graph each second, and its chart paths whenever they are unchanged.
 */
export function nextView(previous: TrafficView | null, series: Sample[], peak: number, speeds: Speeds): TrafficView {
  const upload = Math.round(speeds.upload);
  const download = Math.round(speeds.download);
  const flat = isFlat(series);
  let paths = previous && flat && previous.flat ? previous.paths : chartPaths(series, peak);
  if (previous && samePaths(previous.paths, paths)) paths = previous.paths;
  if (previous && previous.upload === upload && previous.download === download && previous.paths === paths) return previous;
  return { upload, download, paths, flat };
}

// The fills follow from the lines.
const samePaths = (a: ChartPaths, b: ChartPaths) => a.downLine === b.downLine && a.upLine === b.upLine;
