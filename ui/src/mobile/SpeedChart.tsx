// The details sheet's speed chart: two monotone areas over the sample window, no axes, grid or animation.
import { memo, useId } from "react";
import type { SpeedSample } from "./details";

const WIDTH = 300;
const HEIGHT = 160;

// Monotone cubic (Fritsch–Carlson) path through the points.
function monotonePath(xs: number[], ys: number[]): string {
  const n = xs.length;
  if (n === 0) return "";
  const d: number[] = [];
  const m: number[] = [];
  for (let i = 0; i < n - 1; i++) d.push((ys[i + 1] - ys[i]) / (xs[i + 1] - xs[i]));
  m[0] = d[0] ?? 0;
  m[n - 1] = d[n - 2] ?? 0;
  for (let i = 1; i < n - 1; i++) m[i] = d[i - 1] * d[i] <= 0 ? 0 : 2 / (1 / d[i - 1] + 1 / d[i]);
  let path = `M${xs[0]},${ys[0]}`;
  for (let i = 0; i < n - 1; i++) {
    const h = (xs[i + 1] - xs[i]) / 3;
    path += `C${xs[i] + h},${ys[i] + m[i] * h} ${xs[i + 1] - h},${ys[i + 1] - m[i + 1] * h} ${xs[i + 1]},${ys[i + 1]}`;
  }
  return path;
}

const series = [
  { key: "download", color: "#4ade80" },
  { key: "upload", color: "#a855f7" },
] as const;

export const SpeedChart = memo(function SpeedChart({ samples }: { samples: readonly SpeedSample[] }) {
  const id = useId().replace(/:/g, "");
  const peak = Math.max(0, ...samples.map((s) => Math.max(s.upload, s.download)));
  const top = peak > 0 ? peak * 1.15 : 1;
  const xs = samples.map((_, i) => (i / Math.max(1, samples.length - 1)) * WIDTH);
  // Keep 2 px free at the top and bottom so a flat line at zero stays visible.
  const y = (v: number) => HEIGHT - 2 - (Math.max(0, v) / top) * (HEIGHT - 4);
  return (
    <svg viewBox={`0 0 ${WIDTH} ${HEIGHT}`} preserveAspectRatio="none" className="h-[160px] w-full" data-testid="speed-chart">
      <defs>
        {series.map((s) => (
          <linearGradient key={s.key} id={`${id}-${s.key}`} x1="0" y1="0" x2="0" y2="1">
            <stop offset="5%" stopColor={s.color} stopOpacity={0.3} />
            <stop offset="95%" stopColor={s.color} stopOpacity={0} />
          </linearGradient>
        ))}
      </defs>
      {series.map((s) => {
        const line = monotonePath(xs, samples.map((p) => y(p[s.key])));
        return (
          <g key={s.key} data-series={s.key}>
            <path d={`${line}L${WIDTH},${HEIGHT}L0,${HEIGHT}Z`} fill={`url(#${id}-${s.key})`} />
            <path d={line} fill="none" stroke={s.color} strokeWidth={2} vectorEffect="non-scaling-stroke" />
          </g>
        );
      })}
    </svg>
  );
});
