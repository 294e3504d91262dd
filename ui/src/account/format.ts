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
  return tn("days_left", Math.floor((expiredAt - now) / 86400));
}
