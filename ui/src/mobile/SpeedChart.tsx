// The details sheet's speed chart: two monotone areas over the sample window, no axes, grid or animation.
import { memo, useId } from "react";
import { monotonePath } from "../ui/monotonePath";
import type { SpeedSample } from "./details";

const WIDTH = 300;
const HEIGHT = 160;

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
