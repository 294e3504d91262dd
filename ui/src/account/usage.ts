// The account card's usage bar: share used, capped at 100, and its colour step.

export function usagePercent(used: number, total: number): number {
  if (!total || total <= 0) return 0;
  return Math.min(100, (used / total) * 100);
}

export type UsageTone = "danger" | "warning" | "normal";

export function usageBarTone(percent: number): UsageTone {
  if (percent > 90) return "danger";
  if (percent > 70) return "warning";
  return "normal";
}
