// Byte counts for the usage card.
const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

export function formatBytes(count: number): string {
  if (!(count > 0)) return "0 B";
  const e = Math.min(4, Math.max(0, Math.floor(Math.log(count) / Math.log(1024))));
  return `${(count / 1024 ** e).toFixed(2)} ${UNITS[e]}`;
}
