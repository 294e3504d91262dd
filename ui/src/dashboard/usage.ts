// The account's traffic figures as the usage card shows them.
import { hasNoPlan, wholeDaysLeft } from "../account/format";

export interface UsageFigures {
  used: number;
  total: number;
  remaining: number;
  percent: number;
  daysLeft: number;
  /** The user never bought a plan: no days to count. */
  noPlan: boolean;
}

export function usageFigures(
  user: {
    upload_traffic?: number | null;
    download_traffic?: number | null;
    transfer_enable?: number | null;
    expired_at?: number | null;
    plan_id?: unknown;
  },
  now: number,
): UsageFigures {
  const used = (Number(user.upload_traffic) || 0) + (Number(user.download_traffic) || 0);
  const total = Number(user.transfer_enable) || 0;
  const remaining = Math.max(0, total - used);
  const percent = total === 0 ? 0 : Math.min(100, (used / total) * 100);
  const expires = Number(user.expired_at) || 0;
  // Whole days, as the settings page and the alerts count them.
  const daysLeft = expires === 0 ? -1 : Math.max(0, wholeDaysLeft(expires, now));
  return { used, total, remaining, percent, daysLeft, noPlan: hasNoPlan(user) };
}

export function usageBarClass(percent: number): string {
  if (percent > 90) return "bg-red-500";
  if (percent > 70) return "bg-yellow-500";
  return "bg-accent";
}
