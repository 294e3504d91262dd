// The purchase flow's decisions, free of React and the bridge: the period a plan keeps, the amount due, what a
// checkout answer leads to, and the texts of coupons and gift cards.
import { formatMoney } from "../account/format";
import { applyDiscount, availablePeriods, priceOf, type Plan, type PlanType } from "./plans";
import { PaymentType, type CheckoutReply, type CouponCheckReply, type GiftCardReply, type OrderDetail } from "./types";
import type { Texts, Translate } from "../i18n/language";

export type PaymentStep = "select" | "detail" | "payment" | "checkout" | "success";

export interface ShopToast {
  success: (title: string, description?: string) => void;
  error: (title: string, description?: string) => void;
}

/** The period kept when a plan is chosen: the current one if the plan sells it, else the plan's first. */
export function correctedPeriod(plan: Plan, type: PlanType, current: string): string {
  const periods = availablePeriods(plan, type);
  return periods.length > 0 && !periods.includes(current as never) ? periods[0] : current;
}

export interface AmountDue {
  price: number | null;
  due: number | null;
  discounted: boolean;
}

/** The plan's price for the period and what is left of it after a valid coupon. */
export function amountDue(plan: Plan | null, period: string, coupon: CouponCheckReply | null): AmountDue {
  if (!plan) return { price: null, due: null, discounted: false };
  const price = priceOf(plan, period);
  if (price !== null && coupon?.valid && coupon.value) {
    return { price, due: applyDiscount(price, coupon.type ?? 2, coupon.value), discounted: true };
  }
  return { price, due: price, discounted: false };
}

/** What a valid coupon takes off: a fixed amount in yuan or a percentage. */
export function discountText(fixed: boolean, value: number, t: Translate): string {
  return fixed ? `${t("coupon_fixed_discount")} ¥${formatMoney(value).slice(1)}` : `${t("coupon_discount")} ${value}%`;
}

/** What a redeemed gift card added, by its type: balance, days or traffic. The phone's shop words it with the
 * dictionary's own rows, the value after the row. */
export function giftCardMessage(reply: GiftCardReply, t: Translate, tn: Texts["tn"], isMobile = false): string {
  const value = reply.value ?? 0;
  if (isMobile) {
    if (reply.type === 1 && value) return `${t("balance_recharged")} ${formatMoney(value)}`;
    if (reply.type === 2 && value) return `${t("days_extended")} ${value} ${t("days")}`;
    if (reply.type === 3 && value) return `${t("traffic_added")} ${value} GB`;
    return t("redeem_success");
  }
  if (reply.type === 1 && value) return t("gift_recharged", { amount: formatMoney(value) });
  if (reply.type === 2 && value) return tn("gift_extended", value);
  if (reply.type === 3 && value) return t("gift_traffic", { count: value });
  return t("gift_redeemed");
}

const WEB_SCHEMES = ["http://", "https://"];
const APP_SCHEMES = [...WEB_SCHEMES, "alipay://", "weixin://"];

// Payment apps are reachable by their own schemes only on phones; the desktop opener takes web addresses.
function openableSchemes(platformName: string | null): string[] {
  return platformName === "android" || platformName === "ios" ? APP_SCHEMES : WEB_SCHEMES;
}

/** The sentence of the success step, by what paid the order as it was checked out: a payment method for what was
 * left to pay (the balance may have paid a part), the balance for all of it, or nothing at all (a coupon, a free
 * plan). */
export function orderPaidSentence(order: OrderDetail | null): "payment_success" | "paid_by_balance_done" | "order_success_msg" {
  if (order && Number(order.total_amount) > 0) return "payment_success";
  if (order && Number(order.balance_amount) > 0) return "paid_by_balance_done";
  return "order_success_msg";
}

/** The description of the toast for a confirmed payment. */
export function orderPaidText(tradeNo: string, t: Translate, isMobile: boolean): string {
  return isMobile ? `${t("order_no")} ${tradeNo} ${t("order_paid")}` : t("order_paid_toast", { tradeNo });
}

export interface CheckoutMove {
  /** How the payment address is opened: the in-app browser (the system opener if it refuses) or the system opener. */
  open: "browser" | "external" | null;
  url: string;
  /** Whether the order poll starts. */
  poll: boolean;
  /** The next step; null when the method is refused and the choice stays open. */
  step: PaymentStep | null;
}

/** What the shop does with a checkout answer; `platformName` is null when the shell did not say. */
export function checkoutMove(reply: CheckoutReply | null | undefined, isMobile: boolean, platformName: string | null): CheckoutMove {
  const url = typeof reply?.data === "string" ? reply.data : "";
  const type = reply?.payment_type;
  if (type === "redirect" && url !== "") return { open: isMobile ? "external" : "browser", url, poll: true, step: "checkout" };
  if (type === "qrcode" && url !== "") {
    const inApp = isMobile && openableSchemes(platformName).some((scheme) => url.startsWith(scheme));
    return { open: inApp ? "external" : null, url, poll: true, step: "checkout" };
  }
  // Paid as the order was checked out: the poll confirms it and refreshes the account.
  if (type === PaymentType.Charged) return { open: null, url, poll: true, step: "success" };
  if (type === PaymentType.Unsupported) return { open: null, url, poll: false, step: null };
  // Nothing left to pay (the panel's paid road): the order is done once the poll sees it so.
  if (reply && (type === null || type === undefined)) return { open: null, url, poll: true, step: "checkout" };
  return { open: null, url, poll: false, step: "success" };
}
