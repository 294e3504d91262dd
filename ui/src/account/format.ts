// Placeholder: replaced by the real formatters.
// Amounts in cents as "¥" with two decimals; plan allowances given in GB.
export function formatMoney(cents: number): string {
  const sign = cents < 0 ? "-" : "";
  return `¥${sign}${(Math.abs(cents) / 100).toFixed(2)}`;
}

export function formatGigabytes(gb: number): string {
  return gb >= 1024 ? `${(gb / 1024).toFixed(2)} TB` : `${gb} GB`;
}
