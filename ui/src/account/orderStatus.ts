// Order status numbers as the panel sends them, their badges, the period labels and the shown amounts.
import { formatMoney } from "./format";
import type { OrderDetail } from "./types";

export enum OrderStatus {
  Pending = 0,
  Paid = 1,
  Cancelled = 2,
  Completed = 3,
  Redeemed = 4,
}

export type StatusIcon = "clock" | "check" | "cross" | "alert";

export interface StatusStyle {
  label: string;
  /** Text colour; the badge background is the same colour at 10 % (yellow, green, red, purple are the 500 steps). */
  className: string;
  icon: StatusIcon;
}

export const orderStatusStyles: Record<number, StatusStyle> = {
  [OrderStatus.Pending]: { label: "待支付", className: "text-yellow-500 bg-yellow-500/10", icon: "clock" },
  [OrderStatus.Paid]: { label: "已支付", className: "text-green-500 bg-green-500/10", icon: "check" },
  [OrderStatus.Cancelled]: { label: "已取消", className: "text-red-500 bg-red-500/10", icon: "cross" },
  [OrderStatus.Completed]: { label: "已完成", className: "text-primary bg-primary/10", icon: "check" },
  [OrderStatus.Redeemed]: { label: "已兑换", className: "text-purple-500 bg-purple-500/10", icon: "check" },
};

export const unknownStatusStyle: StatusStyle = { label: "未知", className: "text-muted-foreground bg-muted", icon: "alert" };

export function statusStyle(status: unknown): StatusStyle {
  return typeof status === "number" && Object.hasOwn(orderStatusStyles, status) ? orderStatusStyles[status] : unknownStatusStyle;
}

export const orderPeriodLabels: Record<string, string> = {
  month_price: "月付",
  quarter_price: "季付",
  half_year_price: "半年付",
  year_price: "年付",
  two_year_price: "两年付",
  three_year_price: "三年付",
  onetime_price: "一次性",
  reset_price: "流量重置",
};

export function periodLabel(period: string | null | undefined): string {
  if (!period) return "";
  return Object.hasOwn(orderPeriodLabels, period) ? orderPeriodLabels[period] : period;
}

function cents(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** The amount of a settled order: the plan's price for its period, else what was paid in all. */
export function settledAmount(order: OrderDetail): number {
  const price = order.plan && order.period ? order.plan[order.period] : undefined;
  if (typeof price === "number" && price !== 0) return price;
  return cents(order.total_amount) + cents(order.balance_amount) + cents(order.discount_amount);
}

/** "支付 ¥x" / "去支付 ¥x" with an amount above 0, else "去支付". */
export function payLabel(prefix: string, order: OrderDetail): string {
  const total = cents(order.total_amount);
  return total > 0 ? `${prefix} ${formatMoney(total)}` : "去支付";
}

export function paidByBalance(order: OrderDetail): boolean {
  return cents(order.total_amount) === 0 && cents(order.balance_amount) > 0;
}

export { cents as centsOf };
