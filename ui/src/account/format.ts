// Placeholder: replaced by the real module.
const STEPS: ReadonlyArray<readonly [number, string]> = [
  [1024 ** 4, "TB"],
  [1024 ** 3, "GB"],
  [1024 ** 2, "MB"],
  [1024, "KB"],
];

export function formatTraffic(bytes: number): string {
  for (const [size, unit] of STEPS) if (bytes >= size) return `${(bytes / size).toFixed(2)} ${unit}`;
  return `${bytes} B`;
}

export function formatGigabytes(gigabytes: number): string {
  return gigabytes >= 1024 ? `${(gigabytes / 1024).toFixed(2)} TB` : `${gigabytes} GB`;
}

export function formatMoney(cents: number): string {
  const text = (Math.abs(cents) / 100).toFixed(2);
  return cents < 0 ? `¥-${text}` : `¥${text}`;
}

export function formatDateTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString("zh-CN");
}

export function formatExpiry(expiredAt: number | null | undefined): string {
  if (expiredAt === null || expiredAt === undefined) return "永不过期";
  const now = Math.floor(Date.now() / 1000);
  if (expiredAt < now) return "已过期";
  return `${Math.floor((expiredAt - now) / 86400)}天`;
}
