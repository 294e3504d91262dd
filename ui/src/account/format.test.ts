import { describe, expect, it } from "vitest";
import { formatDateTime, formatExpiry, formatGigabytes, formatMoney, formatTraffic, formatUserExpiry } from "./format";
import { OrderStatus, orderPeriodLabels, payLabel, paidByBalance, periodLabel, settledAmount, statusStyle } from "./orderStatus";
import type { OrderDetail } from "./types";
import { textsFor } from "../i18n/language";

const zh = textsFor("zh-CN");

describe("formatTraffic", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [1048576, "1.00 MB"],
    [1073741824, "1.00 GB"],
    [1099511627776, "1.00 TB"],
    [1024 ** 5, "1024.00 TB"],
    [1.5, "1.5 B"],
    [-5, "-5 B"],
  ])("%s bytes read %s", (bytes, text) => expect(formatTraffic(bytes)).toBe(text));
});

describe("formatGigabytes", () => {
  it.each([
    [100, "100 GB"],
    [1023, "1023 GB"],
    [1024, "1.00 TB"],
    [1536, "1.50 TB"],
  ])("%s GB read %s", (gb, text) => expect(formatGigabytes(gb)).toBe(text));
});

describe("formatMoney", () => {
  it.each([
    [1990, "¥19.90"],
    [0, "¥0.00"],
    [5, "¥0.05"],
    [123456789, "¥1234567.89"],
    [-250, "¥-2.50"],
  ])("%s cents read %s", (c, text) => expect(formatMoney(c)).toBe(text));
});

describe("formatUserExpiry", () => {
  const now = 1_700_000_000_000;
  it.each([
    ["never bought a plan", { expired_at: 0, plan_id: null }, "暂无套餐"],
    ["no plan named at all", { expired_at: 0 }, "暂无套餐"],
    ["a plan that never ends", { expired_at: null, plan_id: 3 }, "永不过期"],
    ["a plan without an end sent as 0", { expired_at: 0, plan_id: 3 }, "永不过期"],
    ["no end and no plan", { expired_at: null, plan_id: null }, "永不过期"],
    ["a plan with days left", { expired_at: 1_700_000_000 + 86400 * 2, plan_id: 3 }, "2天"],
    ["no user", null, "永不过期"],
  ])("%s", (_name, user, text) => expect(formatUserExpiry(user, zh, now)).toBe(text));
});

describe("formatExpiry", () => {
  const now = 1_700_000_000_500; // half a second into a second
  const nowS = 1_700_000_000;
  it.each([
    [null, "永不过期"],
    [0, "永不过期"],
    [nowS - 1, "已过期"],
    [nowS, "0天"],
    [nowS + 86399, "0天"],
    [nowS + 86400, "1天"],
    [nowS + 86400 * 30 + 5, "30天"],
  ])("%s reads %s", (at, text) => expect(formatExpiry(at, zh, now)).toBe(text));

  it.each([
    ["en", 1, "1 day"],
    ["en", 30, "30 days"],
    ["ru", 1, "1 день"],
    ["ru", 3, "3 дня"],
    ["ru", 5, "5 дней"],
    ["de", 1, "1 Tag"],
  ] as const)("%s counts %i days", (lang, days, text) => expect(formatExpiry(nowS + 86400 * days, textsFor(lang), now)).toBe(text));
});

describe("formatDateTime", () => {
  it("writes the local date without leading zeros and a 24-hour clock", () => {
    const local = new Date(2024, 4, 31, 14, 3, 5);
    expect(formatDateTime(local.getTime() / 1000)).toBe("2024/5/31 14:03:05");
    expect(formatDateTime(new Date(2024, 0, 2, 0, 0, 9).getTime() / 1000)).toBe("2024/1/2 00:00:09");
  });
  it("matches the zh-CN locale's own form", () => {
    const seconds = 1717164185;
    expect(formatDateTime(seconds)).toBe(new Date(seconds * 1000).toLocaleString("zh-CN", { hour12: false }));
  });
});

const order = (o: Partial<OrderDetail>): OrderDetail => ({ trade_no: "T1", status: 0, ...o });

describe("order status and amounts", () => {
  it("has the panel's numbers", () => {
    expect([OrderStatus.Pending, OrderStatus.Paid, OrderStatus.Cancelled, OrderStatus.Completed, OrderStatus.Redeemed]).toEqual([0, 1, 2, 3, 4]);
  });
  it.each([
    [0, "待支付", "yellow"],
    [1, "已支付", "green"],
    [2, "已取消", "red"],
    [3, "已完成", "primary"],
    [4, "已兑换", "purple"],
    [5, "未知", "muted"],
    [-1, "未知", "muted"],
    ["1", "未知", "muted"],
    [undefined, "未知", "muted"],
  ])("status %s is %s", (status, label, colour) => {
    const style = statusStyle(status);
    expect(zh.t(style.label)).toBe(label);
    expect(style.className).toContain(colour);
  });
  it("labels periods and passes unknown ones through", () => {
    expect(Object.keys(orderPeriodLabels)).toHaveLength(8);
    expect(periodLabel("half_year_price", zh.t)).toBe("半年付");
    expect(periodLabel("reset_price", zh.t)).toBe("流量重置");
    expect(periodLabel("weekly", zh.t)).toBe("weekly");
    expect(periodLabel("toString", zh.t)).toBe("toString");
  });
  it("shows what the order cost, paid or from the balance, its coupon taken off, whatever the plan's price", () => {
    // ¥15.00 plan, ¥10.00 coupon: ¥5.00 pending, and ¥5.00 once cancelled or paid.
    expect(settledAmount(order({ period: "month_price", plan: { name: "P", month_price: 1500 }, total_amount: 500, discount_amount: 1000 }))).toBe(500);
    expect(settledAmount(order({ period: "month_price", plan: { name: "P", month_price: 1500 }, total_amount: 0, balance_amount: 1500 }))).toBe(1500);
    expect(settledAmount(order({ period: "month_price", plan: { name: "P", month_price: 0 }, total_amount: 900, balance_amount: 100, discount_amount: null }))).toBe(1000);
    expect(settledAmount(order({ period: "year_price", plan: { name: "P", year_price: null }, total_amount: 900, balance_amount: null, discount_amount: 50 }))).toBe(900);
    expect(settledAmount(order({ period: "month_price", plan: null, total_amount: undefined }))).toBe(0);
  });
  it("reads the pay buttons and the balance note", () => {
    expect(payLabel("pay", order({ total_amount: 1990 }), zh.t)).toBe("支付 ¥19.90");
    expect(payLabel("go_pay", order({ total_amount: 1990 }), zh.t)).toBe("去支付 ¥19.90");
    expect(payLabel("pay", order({ total_amount: 0 }), zh.t)).toBe("去支付");
    expect(paidByBalance(order({ total_amount: 0, balance_amount: 300 }))).toBe(true);
    expect(paidByBalance(order({ total_amount: 100, balance_amount: 300 }))).toBe(false);
    expect(paidByBalance(order({ total_amount: 0, balance_amount: null }))).toBe(false);
  });
});
