// Traffic, money, dates and expiry as the account screens show them; the expiry in the page's language.
import type { Texts } from "../i18n/language";

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;
const TB = GB * 1024;

/** Bytes in units of 1024; below 1 KB the number is shown as it is. */
export function formatTraffic(bytes: number): string {
  if (bytes >= TB) return `${(bytes / TB).toFixed(2)} TB`;
  if (bytes >= GB) return `${(bytes / GB).toFixed(2)} GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(2)} MB`;
  if (bytes >= KB) return `${(bytes / KB).toFixed(2)} KB`;
  return `${bytes} B`;
}

/** A plan's allowance, which the panel states in gigabytes. */
export function formatGigabytes(gigabytes: number): string {
  if (gigabytes >= 1024) return `${(gigabytes / 1024).toFixed(2)} TB`;
  return `${gigabytes} GB`;
}

/** Cents as yuan with two decimals; a minus sign stays behind the currency sign. */
export function formatMoney(cents: number): string {
  return `¥${(cents / 100).toFixed(2)}`;
}

/** Unix seconds as the local date and time, e.g. 2024/5/31 14:03:05. */
export function formatDateTime(seconds: number): string {
  const d = new Date(seconds * 1000);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/** Whole days from `nowMs` to the expiry moment (Unix seconds), the fraction dropped; every screen counts so. */
export function wholeDaysLeft(expiredAt: number, nowMs: number): number {
  return Math.floor((expiredAt - Math.floor(nowMs / 1000)) / 86400);
}

/** A user who never bought a plan: the panel sends `expired_at` 0 with no plan, while a plan that never ends has
 * `expired_at` null. */
export function hasNoPlan(user: { expired_at?: number | null; plan_id?: unknown } | null | undefined): boolean {
  return user != null && user.expired_at != null && Number(user.expired_at) === 0 && !user.plan_id;
}

/** The user's expiry as `formatExpiry` says it, or "no_plan" for a user without a plan. */
export function formatUserExpiry(
  user: { expired_at?: number | null; plan_id?: unknown } | null | undefined,
  texts: Texts,
  nowMs: number = Date.now(),
): string {
  if (hasNoPlan(user)) return texts.t("no_plan");
  return formatExpiry(user?.expired_at ? user.expired_at : null, texts, nowMs);
}

/** Whole days left until the expiry moment, "expired" once it has passed, "never_expires" without one (0 means
 * never), in the page's language. */
export function formatExpiry(
  expiredAt: number | null | undefined,
  { t, tn }: Texts,
  nowMs: number = Date.now(),
): string {
  if (!expiredAt) return t("never_expires");
  const now = Math.floor(nowMs / 1000);
  if (expiredAt < now) return t("expired");
  return tn("days_left", wholeDaysLeft(expiredAt, nowMs));
}
