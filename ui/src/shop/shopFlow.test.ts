import { describe, expect, it } from "vitest";
import type { Plan } from "./plans";
import { amountDue, checkoutMove, correctedPeriod, orderPaidSentence, type CheckoutMove } from "./shopFlow";
import type { CheckoutReply, CouponCheckReply, OrderDetail } from "./types";

function plan(prices: Partial<Plan>): Plan {
  return { id: 1, name: "P", show: true, content: null, transfer_enable: 100, ...prices };
}

describe("checkoutMove", () => {
  const reply = (payment_type: string | null, data: unknown): CheckoutReply => ({ payment_type, data: data as string | null });
  const page = "https://pay.test/o/1";
  const cases: [string, CheckoutReply | null, boolean, string | null, CheckoutMove][] = [
    ["a payment page on the desktop opens in the in-app browser", reply("redirect", page), false, null, { open: "browser", url: page, poll: true, step: "checkout" }],
    ["a payment page on a phone goes to the system opener", reply("redirect", page), true, "android", { open: "external", url: page, poll: true, step: "checkout" }],
    ["a payment page without an address is taken as done", reply("redirect", ""), false, null, { open: null, url: "", poll: false, step: "success" }],
    ["an address that is not text counts as none", reply("redirect", 42), true, "ios", { open: null, url: "", poll: false, step: "success" }],
    ["a QR code on the desktop is drawn, never opened", reply("qrcode", page), false, null, { open: null, url: page, poll: true, step: "checkout" }],
    ["a payment app's scheme opens on a phone", reply("qrcode", "alipay://pay?x=1"), true, "android", { open: "external", url: "alipay://pay?x=1", poll: true, step: "checkout" }],
    ["a web address in the QR code opens on a phone", reply("qrcode", page), true, "ios", { open: "external", url: page, poll: true, step: "checkout" }],
    ["an app scheme is not opened when the shell names no phone", reply("qrcode", "weixin://p"), true, null, { open: null, url: "weixin://p", poll: true, step: "checkout" }],
    ["a phone-sized desktop window keeps to web schemes", reply("qrcode", "weixin://p"), true, "linux", { open: null, url: "weixin://p", poll: true, step: "checkout" }],
    ["plain QR data is only drawn", reply("qrcode", "ORDER-1"), true, "android", { open: null, url: "ORDER-1", poll: true, step: "checkout" }],
    ["a QR answer without data is taken as done", reply("qrcode", null), false, null, { open: null, url: "", poll: false, step: "success" }],
    ["a card charged at checkout is confirmed by the poll", reply("charged", null), false, null, { open: null, url: "", poll: true, step: "success" }],
    ["a refused method keeps the choice open", reply("unsupported", null), true, "android", { open: null, url: "", poll: false, step: null }],
    ["nothing left to pay waits for the poll to confirm it", reply(null, null), false, null, { open: null, url: "", poll: true, step: "checkout" }],
    ["no answer at all is done", null, false, null, { open: null, url: "", poll: false, step: "success" }],
  ];
  it.each(cases)("%s", (_name, answer, isMobile, platformName, expected) => {
    expect(checkoutMove(answer, isMobile, platformName)).toEqual(expected);
  });
});

describe("amountDue", () => {
  const monthly = plan({ month_price: 1000, year_price: 9999 });
  const coupon = (type: number | null, value: number | null, valid = true): CouponCheckReply => ({ valid, type, value });
  const cases: [string, Plan | null, string, CouponCheckReply | null, ReturnType<typeof amountDue>][] = [
    ["no plan has no price", null, "month_price", null, { price: null, due: null, discounted: false }],
    ["a period the plan does not sell has no price", monthly, "onetime_price", coupon(2, 10), { price: null, due: null, discounted: false }],
    ["without a coupon the price is due", monthly, "month_price", null, { price: 1000, due: 1000, discounted: false }],
    ["a fixed amount comes off in cents", monthly, "month_price", coupon(1, 250), { price: 1000, due: 750, discounted: true }],
    ["a fixed amount over the price leaves nothing", monthly, "month_price", coupon(1, 5000), { price: 1000, due: 0, discounted: true }],
    ["a percentage rounds the cents down", monthly, "year_price", coupon(2, 15), { price: 9999, due: 8499, discounted: true }],
    ["a coupon of unknown type is a percentage", monthly, "month_price", coupon(null, 20), { price: 1000, due: 800, discounted: true }],
    ["a refused coupon takes nothing off", monthly, "month_price", coupon(1, 250, false), { price: 1000, due: 1000, discounted: false }],
    ["a coupon worth nothing is no discount", monthly, "month_price", coupon(1, 0), { price: 1000, due: 1000, discounted: false }],
  ];
  it.each(cases)("%s", (_name, p, period, c, expected) => {
    expect(amountDue(p, period, c)).toEqual(expected);
  });
});

describe("correctedPeriod", () => {
  const quarterYear = plan({ quarter_price: 2500, year_price: 9000 });
  const cases: [string, Plan, "periodic" | "onetime", string, string][] = [
    ["a sold period stays", quarterYear, "periodic", "year_price", "year_price"],
    ["an unsold period becomes the plan's first", quarterYear, "periodic", "month_price", "quarter_price"],
    ["a one-time plan takes its one-time price", plan({ onetime_price: 900 }), "onetime", "month_price", "onetime_price"],
    ["a plan with nothing of the type keeps the choice", plan({ onetime_price: 900 }), "periodic", "month_price", "month_price"],
  ];
  it.each(cases)("%s", (_name, p, type, current, expected) => {
    expect(correctedPeriod(p, type, current)).toEqual(expected);
  });
});

describe("orderPaidSentence", () => {
  const order = (total_amount: number, balance_amount: number | null | undefined): OrderDetail => ({ trade_no: "T1", status: 0, total_amount, balance_amount });
  it.each([
    ["a method paid the whole price", order(1500, null), "payment_success"],
    ["a method paid what the balance left", order(500, 1000), "payment_success"],
    ["the balance paid all of it", order(0, 1500), "paid_by_balance_done"],
    ["a coupon took the whole price", order(0, null), "order_success_msg"],
    ["a free order with no balance field", order(0, undefined), "order_success_msg"],
    ["no order known", null, "order_success_msg"],
  ] as const)("%s: %s", (_case, paid, sentence) => {
    expect(orderPaidSentence(paid)).toBe(sentence);
  });
});
