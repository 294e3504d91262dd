// Warnings about used-up traffic and an ending subscription, computed from the user record.
import type { User } from "../bridge/commands";
import type { Texts } from "../i18n/language";

export type UserAlertType = "traffic_exhausted" | "traffic_90" | "expired" | "expiring_soon";

export interface UserAlert {
  type: UserAlertType;
  message: string;
  dismissed: boolean;
}

/** The alerts for a user at a time (Unix milliseconds), in the page's language, before dismissals. */
export function computeAlerts(
  user: User | null,
  nowMs: number,
  { t, tn }: Texts,
  dismissed: ReadonlySet<string> = new Set(),
): UserAlert[] {
  if (!user) return [];
  const alerts: Omit<UserAlert, "dismissed">[] = [];
  const total = Number(user.transfer_enable ?? 0) || 0;
  const used = (Number(user.upload_traffic ?? 0) || 0) + (Number(user.download_traffic ?? 0) || 0);
  const percent = total > 0 ? (used / total) * 100 : 0;
  if (percent >= 100) {
    alerts.push({ type: "traffic_exhausted", message: t("alert_traffic_exhausted") });
  } else if (percent >= 90) {
    alerts.push({ type: "traffic_90", message: t("alert_traffic_90", { percent: Math.round(percent) }) });
  }
  const expiredAt = Number(user.expired_at ?? 0) || 0;
  if (expiredAt) {
    const days = Math.floor((expiredAt - nowMs / 1000) / 86400);
    if (days < 0) {
      alerts.push({ type: "expired", message: t("alert_expired") });
    } else if (days <= 3) {
      alerts.push({ type: "expiring_soon", message: tn("alert_expiring", days) });
    }
  }
  return alerts.map((alert) => ({ ...alert, dismissed: dismissed.has(alert.type) }));
}
