// Order status numbers as the panel sends them, their badges, the period labels and the shown amounts.
import { formatMoney } from "./format";
import type { OrderDetail } from "./types";
import type { Translate } from "../i18n/language";

export enum OrderStatus {
  Pending = 0,
  Paid = 1,
  Cancelled = 2,
  Completed = 3,
  Redeemed = 4,
}

export type StatusIcon = "clock" | "check" | "cross" | "alert";

export interface StatusStyle {
  /** Dictionary key of the status name. */
  label: string;
  /** Text colour; the badge background is the same colour at 10 % (yellow, green, red, purple are the 500 steps). */
  className: string;
  icon: StatusIcon;
}

export const orderStatusStyles: Record<number, StatusStyle> = {
  [OrderStatus.Pending]: { label: "status_pending", className: "text-yellow-500 bg-yellow-500/10", icon: "clock" },
  [OrderStatus.Paid]: { label: "status_paid", className: "text-green-500 bg-green-500/10", icon: "check" },
  [OrderStatus.Cancelled]: { label: "status_cancelled", className: "text-red-500 bg-red-500/10", icon: "cross" },
  [OrderStatus.Completed]: { label: "status_completed", className: "text-primary bg-primary/10", icon: "check" },
  [OrderStatus.Redeemed]: { label: "status_redeemed", className: "text-purple-500 bg-purple-500/10", icon: "check" },
};

export const unknownStatusStyle: StatusStyle = { label: "status_unknown", className: "text-muted-foreground bg-muted", icon: "alert" };

export function statusStyle(status: unknown): StatusStyle {
  return typeof status === "number" && Object.hasOwn(orderStatusStyles, status) ? orderStatusStyles[status] : unknownStatusStyle;
}

/** The dictionary key of each order period's name. */
export const orderPeriodLabels: Record<string, string> = {
  month_price: "period_month",
  quarter_price: "period_quarter",
  half_year_price: "period_half_year",
  year_price: "period_year",
  two_year_price: "period_two_year",
  three_year_price: "period_three_year",
  onetime_price: "period_onetime",
  reset_price: "period_reset",
};

/** The period's name in the page's language; an unknown period as the panel sent it. */
export function periodLabel(period: string | null | undefined, t: Translate): string {
  if (!period) return "";
  return Object.hasOwn(orderPeriodLabels, period) ? t(orderPeriodLabels[period]) : period;
}

function cents(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** The amount of a settled order: what it cost, paid or from the balance, with its coupon taken off, so that an
 * order shows the same amount whatever its status (a pending order shows its `total_amount`). */
export function settledAmount(order: OrderDetail): number {
  return cents(order.total_amount) + cents(order.balance_amount);
}

/** The text of `prefixKey` and the amount when it is above 0, else the "go_pay" text alone. */
export function payLabel(prefixKey: string, order: OrderDetail, t: Translate): string {
  const total = cents(order.total_amount);
  return total > 0 ? `${t(prefixKey)} ${formatMoney(total)}` : t("go_pay");
}

export function paidByBalance(order: OrderDetail): boolean {
  return cents(order.total_amount) === 0 && cents(order.balance_amount) > 0;
}

export { cents as centsOf };
