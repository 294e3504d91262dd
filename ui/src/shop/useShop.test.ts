import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Handler = (e: { event: string; payload: unknown }) => void;
const handlers = new Map<string, Set<Handler>>();

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  platform: () => "linux",
  listen: vi.fn((event: string, handler: Handler) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => handlers.get(event)!.delete(handler);
  }),
}));

import { invoke } from "../bridge";
import { subscriptionEvents } from "../session/subscriptionEvents";
import { orderPollState, orderPoller, stopOrderPolling, POLL_LIMIT_MS } from "./orderPoller";
import { PLANS_CACHE_KEY, type Plan } from "./plans";
import { useShop, type UseShopOptions } from "./useShop";
import { textsFor } from "../i18n/language";

const invokeMock = vi.mocked(invoke);
type Reply = (args: Record<string, unknown>) => unknown;
let replies: Record<string, Reply>;
let orders: Record<string, { trade_no: string; total_amount: number; status: number }>;

const basic: Plan = { id: 1, name: "Basic", show: true, content: null, transfer_enable: 100, month_price: 1000, year_price: 9000 };
const pack: Plan = { id: 2, name: "Pack", show: true, content: null, transfer_enable: 50, onetime_price: 500 };
const hidden: Plan = { id: 3, name: "Hidden", show: false, content: null, transfer_enable: 1, month_price: 1 };

function calls(cmd: string) {
  return invokeMock.mock.calls.filter(([name]) => name === cmd).map(([, args]) => args);
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

function makeToast() {
  return { success: vi.fn(), error: vi.fn() };
}

const zh = textsFor("zh-CN");

async function mountShop(extra: Partial<UseShopOptions> = {}) {
  const toast = makeToast();
  const hook = renderHook(() => useShop({ toast, ...zh, ...extra }));
  await flush();
  return { ...hook, toast };
}

// Orders the basic plan and checks it out with payment method 7.
async function checkOutBasic(result: { current: ReturnType<typeof useShop> }) {
  act(() => result.current.selectPlanInPlace(basic));
  await act(() => result.current.handleCreateOrder());
  act(() => result.current.setSelectedPayment(7));
  await act(() => result.current.handleCheckout());
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
  sessionStorage.clear();
  orders = {};
  let next = 1;
  replies = {
    fetch_plans: () => [basic, pack, hidden],
    fetch_orders: () => Object.values(orders),
    invalidate_cache: () => null,
    check_coupon: ({ code }) =>
      code === "OFF3" ? { valid: true, name: "Three off", type: 1, value: 300 } : { valid: false, error: "" },
    save_order: () => {
      const tradeNo = `T${next++}`;
      orders[tradeNo] = { trade_no: tradeNo, total_amount: 1000, status: 0 };
      return tradeNo;
    },
    get_order_detail: ({ tradeNo }) => orders[tradeNo as string],
    get_payment_methods: () => [{ id: 7, name: "Card", handling_fee_percent: 0 }],
    checkout_order: () => ({ payment_type: "qrcode", data: "https://pay.example/qr/1" }),
    open_browser: () => null,
    open_external_url: () => null,
    get_user_info: () => ({ email: "a@b.c" }),
    fetch_and_save_subscription: () => ({}),
    redeem_gift_card: () => ({ success: true, type: 2, value: 30 }),
  };
  invokeMock.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    const reply = replies[cmd];
    if (!reply) throw `unexpected ${cmd}`;
    return reply(args);
  });
});

afterEach(() => {
  cleanup();
  stopOrderPolling();
  invokeMock.mockReset();
  handlers.clear();
  vi.useRealTimers();
});

describe("useShop plans", () => {
  it("loads the shown plans and follows cache_updated for plans only", async () => {
    const { result } = await mountShop();
    expect(result.current.loading).toBe(false);
    expect(result.current.plans.map((p) => p.id)).toEqual([1, 2]);
    expect(result.current.planCounts).toEqual({ periodic: 1, onetime: 1 });
    act(() => {
      for (const h of handlers.get("cache_updated") ?? []) h({ event: "cache_updated", payload: { key: "orders", data: [] } });
    });
    expect(result.current.plans).toHaveLength(2);
    act(() => {
      for (const h of handlers.get("cache_updated") ?? [])
        h({ event: "cache_updated", payload: { key: "plans", data: [pack, hidden] } });
    });
    expect(result.current.plans.map((p) => p.id)).toEqual([2]);
  });

  it("with the cache, a second mount within five minutes asks nothing; a forced load invalidates first", async () => {
    const first = await mountShop({ useCache: true });
    first.unmount();
    expect(calls("fetch_plans")).toHaveLength(1);
    expect(JSON.parse(sessionStorage.getItem(PLANS_CACHE_KEY)!).data).toHaveLength(2);
    const second = await mountShop({ useCache: true });
    expect(calls("fetch_plans")).toHaveLength(1);
    expect(second.result.current.plans).toHaveLength(2);
    await act(() => second.result.current.loadPlans(true));
    expect(invokeMock.mock.calls.map(([c]) => c).slice(-2)).toEqual(["invalidate_cache", "fetch_plans"]);
  });

  it("a failed load keeps the list and shows the mapped error", async () => {
    const { result, toast } = await mountShop();
    replies.fetch_plans = () => {
      throw "连接失败";
    };
    await act(() => result.current.loadPlans(true));
    expect(result.current.plans).toHaveLength(2);
    expect(toast.error).toHaveBeenCalledWith("操作失败", "连接失败");
    expect(result.current.loading).toBe(false);
  });
});

describe("useShop flow", () => {
  it("a valid coupon goes into the order; changing the period drops it", async () => {
    const { result, toast } = await mountShop();
    act(() => result.current.handleSelectPlan(basic));
    await flush();
    expect(result.current.paymentStep).toBe("detail");
    act(() => result.current.setCouponCode(" OFF3 "));
    await act(() => result.current.handleCheckCoupon());
    expect(toast.success).toHaveBeenCalledWith("优惠码有效", "Three off - 减免 ¥3.00");
    expect(calls("check_coupon")[0]).toEqual({ planId: 1, code: "OFF3" });
    await act(() => result.current.handleCreateOrder());
    expect(calls("save_order")[0]).toEqual({ planId: 1, period: "month_price", couponCode: "OFF3" });
    expect(result.current.paymentStep).toBe("payment");

    act(() => result.current.resetPaymentFlow());
    act(() => result.current.handleSelectPlan(basic));
    act(() => result.current.setCouponCode("OFF3"));
    await act(() => result.current.handleCheckCoupon());
    act(() => result.current.setSelectedPeriod("year_price"));
    await flush();
    expect(result.current.couponResult).toBeNull();
    expect(result.current.couponCode).toBe("");
    await act(() => result.current.handleCreateOrder());
    expect(calls("save_order")[1]).toEqual({ planId: 1, period: "year_price", couponCode: null });
  });

  it("a refused coupon shows the title and the hint, in Chinese and through the dictionary", async () => {
    const desk = await mountShop();
    act(() => desk.result.current.selectPlanInPlace(basic));
    act(() => desk.result.current.setCouponCode("BAD"));
    await act(() => desk.result.current.handleCheckCoupon());
    expect(desk.toast.error).toHaveBeenCalledWith("优惠码无效", "请检查优惠码是否正确");
    desk.unmount();
    const mobile = await mountShop({ t: (k) => `<${k}>` });
    act(() => mobile.result.current.selectPlanInPlace(basic));
    act(() => mobile.result.current.setCouponCode("BAD"));
    await act(() => mobile.result.current.handleCheckCoupon());
    expect(mobile.toast.error).toHaveBeenCalledWith("<coupon_invalid>", "<check_coupon_hint>");
  });

  it("a new order drops the cached order list, and returning to the plans lists the pending orders again", async () => {
    const { result } = await mountShop();
    act(() => result.current.setSelectedPlan(basic));
    await act(async () => result.current.handleCreateOrder());
    const sequence = invokeMock.mock.calls.map(([cmd]) => cmd);
    expect(sequence.slice(sequence.indexOf("save_order"), sequence.indexOf("save_order") + 3)).toEqual(["save_order", "invalidate_cache", "get_order_detail"]);
    expect(calls("invalidate_cache")).toEqual([{ key: "orders" }]);
    act(() => result.current.resetPaymentFlow());
    await flush();
    expect(result.current.pendingOrders.map((o) => o.trade_no)).toEqual(["T1"]);
  });

  it("cancelling the order being paid cancels it on the panel; a refusal keeps the payment step", async () => {
    replies.cancel_order = () => {
      throw JSON.stringify({ code: "E4004", message: "订单状态已变更" });
    };
    const { result, toast } = await mountShop();
    act(() => result.current.setSelectedPlan(basic));
    await act(async () => result.current.handleCreateOrder());
    expect(await act(async () => result.current.cancelCurrentOrder())).toBe(false);
    expect(toast.error).toHaveBeenCalledWith("取消失败", expect.anything());
    expect(result.current.paymentStep).toBe("payment");
    replies.cancel_order = ({ tradeNo }) => {
      orders[tradeNo as string].status = 2;
      return null;
    };
    expect(await act(async () => result.current.cancelCurrentOrder())).toBe(true);
    expect(calls("cancel_order")).toEqual([{ tradeNo: "T1" }, { tradeNo: "T1" }]);
    expect(toast.success).toHaveBeenCalledWith("订单已取消");
    await flush();
    expect(result.current.paymentStep).toBe("select");
    expect(result.current.pendingOrders).toEqual([]);
  });

  it("a double click creates one order", async () => {
    const { result } = await mountShop();
    act(() => result.current.selectPlanInPlace(basic));
    await act(async () => {
      void result.current.handleCreateOrder();
      void result.current.handleCreateOrder();
    });
    await flush();
    expect(calls("save_order")).toHaveLength(1);
  });

  // The panel keeps an order that balance or a coupon covers pending until its checkout, which answers the paid
  // road (no payment type) and completes it.
  function freeOrders() {
    replies.save_order = () => {
      orders.Z = { trade_no: "Z", total_amount: 0, status: 0 };
      return "Z";
    };
    replies.checkout_order = ({ tradeNo }) => {
      orders[tradeNo as string].status = 3;
      return { payment_type: null, data: null };
    };
  }

  it("an order with nothing to pay is checked out, and succeeds once the poll sees it done", async () => {
    freeOrders();
    const { result, toast } = await mountShop();
    act(() => result.current.selectPlanInPlace(basic));
    await act(() => result.current.handleCreateOrder());
    await flush();
    expect(calls("checkout_order")).toHaveLength(1);
    expect(calls("checkout_order")[0]).toMatchObject({ tradeNo: "Z" });
    expect(calls("get_payment_methods")).toHaveLength(0);
    const detailCalls = calls("get_order_detail");
    expect(detailCalls.length).toBeGreaterThanOrEqual(2);
    expect(result.current.paymentStep).toBe("success");
    expect(toast.success).toHaveBeenCalledWith("支付成功", "订单 Z 已支付");
  });

  it("an order with nothing to pay that the panel has not completed stays in checkout, polled", async () => {
    freeOrders();
    replies.checkout_order = () => ({ payment_type: null, data: null });
    const { result } = await mountShop();
    act(() => result.current.selectPlanInPlace(basic));
    await act(() => result.current.handleCreateOrder());
    await flush();
    expect(result.current.paymentStep).toBe("checkout");
    expect(orderPollState()).toMatchObject({ tradeNo: "Z", running: true });
    orders.Z.status = 3;
    await act(async () => {
      vi.advanceTimersByTime(5000);
    });
    await flush();
    expect(result.current.paymentStep).toBe("success");
  });

  it("a pending order with nothing to pay is checked out from the pending notice", async () => {
    freeOrders();
    orders.Z = { trade_no: "Z", total_amount: 0, status: 0 };
    const { result } = await mountShop();
    await act(() => result.current.payPendingOrder(orders.Z as never));
    await flush();
    expect(calls("checkout_order")).toHaveLength(1);
    expect(result.current.paymentStep).toBe("success");
  });

  it("a refused checkout of an order with nothing to pay says so and resets the flow", async () => {
    freeOrders();
    replies.checkout_order = () => {
      throw "结算失败";
    };
    const { result, toast } = await mountShop();
    act(() => result.current.selectPlanInPlace(basic));
    await act(() => result.current.handleCreateOrder());
    expect(toast.error).toHaveBeenCalledWith("创建订单失败", "结算失败");
    expect(result.current.paymentStep).toBe("select");
    expect(orderPollState().running).toBe(false);
  });

  it.each([
    ["paid", 1, "success", "支付成功"],
    ["still pending", 0, "checkout", "尚未收到付款"],
    ["cancelled", 2, "select", "订单已取消"],
  ])("the payment-made button asks the order once: %s", async (_name, status, step, title) => {
    replies.checkout_order = () => ({ payment_type: "redirect", data: "https://pay/x" });
    const { result, toast } = await mountShop();
    await checkOutBasic(result);
    await flush();
    const before = calls("get_order_detail").length;
    orders.T1.status = status;
    await act(() => result.current.confirmPaymentMade());
    await flush();
    expect(calls("get_order_detail")).toHaveLength(before + 1);
    expect(result.current.paymentStep).toBe(step);
    const said = [...toast.success.mock.calls, ...toast.error.mock.calls].map(([t]) => t);
    expect(said).toContain(title);
    expect(orderPollState().running).toBe(status === 0);
  });

  it("a failed order creation resets the flow with the order title", async () => {
    const { result, toast } = await mountShop();
    replies.save_order = () => {
      throw "套餐已售罄";
    };
    act(() => result.current.handleSelectPlan(basic));
    await act(() => result.current.handleCreateOrder());
    expect(toast.error).toHaveBeenCalledWith("创建订单失败", "套餐已售罄");
    expect(result.current.paymentStep).toBe("select");
    expect(result.current.selectedPlan).toBeNull();
  });

  it.each([
    ["desktop redirect opens the in-app browser", false, { payment_type: "redirect", data: "https://pay/x" }, "open_browser", "checkout"],
    ["mobile redirect opens the system opener", true, { payment_type: "redirect", data: "https://pay/x" }, "open_external_url", "checkout"],
    ["mobile QR with a web address opens it", true, { payment_type: "qrcode", data: "https://pay/qr" }, "open_external_url", "checkout"],
    ["narrow desktop QR with an app scheme only shows the code", true, { payment_type: "qrcode", data: "weixin://pay" }, null, "checkout"],
    ["redirect without data means paid", false, { payment_type: "redirect", data: "" }, null, "success"],
    ["no payment type waits for the poll", false, { payment_type: null, data: null }, null, "checkout"],
  ])("%s", async (_name, isMobile, reply, opener, step) => {
    replies.checkout_order = () => reply;
    const { result } = await mountShop({ isMobile });
    await checkOutBasic(result);
    expect(result.current.paymentStep).toBe(step);
    expect(calls("checkout_order")[0]).toEqual({ tradeNo: "T1", method: 7 });
    const opened = [...calls("open_browser"), ...calls("open_external_url")];
    if (opener) {
      expect(calls(opener)).toEqual([{ url: reply.data }]);
      expect(orderPollState().tradeNo).toBe("T1");
    } else {
      expect(opened).toHaveLength(0);
      expect(orderPollState().running).toBe(step === "checkout");
    }
  });

  it("a refused in-app browser falls back to the system opener; a refusal of both keeps the payment step", async () => {
    replies.checkout_order = () => ({ payment_type: "redirect", data: "https://pay/x" });
    replies.open_browser = () => {
      throw "refused";
    };
    const { result, toast } = await mountShop();
    await checkOutBasic(result);
    expect(result.current.paymentStep).toBe("checkout");
    expect(calls("open_external_url")).toEqual([{ url: "https://pay/x" }]);

    act(() => result.current.resetPaymentFlow());
    replies.open_external_url = () => {
      throw "仅支持 http 和 https 地址";
    };
    await checkOutBasic(result);
    expect(result.current.paymentStep).toBe("payment");
    expect(toast.error).toHaveBeenLastCalledWith("结算失败", "仅支持 http 和 https 地址");
    expect(orderPollState().running).toBe(false);
  });

  it("a paid order found by the poller shows success, refreshes user and subscription and lists pending orders", async () => {
    const { result, toast } = await mountShop();
    const reload = vi.fn();
    const off = subscriptionEvents.subscribe(reload);
    await checkOutBasic(result);
    expect(result.current.paymentStep).toBe("checkout");
    orders.T1.status = 1;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    await flush();
    expect(result.current.paymentStep).toBe("success");
    expect(toast.success).toHaveBeenCalledWith("支付成功", "订单 T1 已支付");
    expect(calls("get_user_info")).toHaveLength(1);
    expect(calls("fetch_and_save_subscription")).toHaveLength(1);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(calls("fetch_orders").length).toBeGreaterThanOrEqual(2);
    expect(orderPollState().running).toBe(false);
    off();
  });

  it("a card charged at checkout is the success road, and the poller's confirmation refreshes the account", async () => {
    replies.checkout_order = ({ tradeNo }) => {
      orders[tradeNo as string].status = 1;
      return { payment_type: "charged", data: null };
    };
    const { result, toast } = await mountShop();
    await checkOutBasic(result);
    await flush();
    expect(result.current.paymentStep).toBe("success");
    expect(toast.error).not.toHaveBeenCalled();
    expect(toast.success).toHaveBeenCalledWith("支付成功", "订单 T1 已支付");
    expect(calls("get_user_info")).toHaveLength(1);
    expect(calls("fetch_and_save_subscription")).toHaveLength(1);
    expect(orderPollState().running).toBe(false);
  });

  it.each([
    ["fixed texts", undefined, ["不支持的支付方式", "请选择其他支付方式"]],
    ["the dictionary", (key: string) => `[${key}]`, ["[unsupported_payment_method]", "[choose_other_payment]"]],
  ])("an unsupported payment method keeps the payment step and never says checkout failed (%s)", async (_name, t, words) => {
    replies.checkout_order = () => ({ payment_type: "unsupported", data: null });
    const { result, toast } = await mountShop(t ? { t } : {});
    await checkOutBasic(result);
    expect(result.current.paymentStep).toBe("payment");
    expect(toast.error).toHaveBeenCalledTimes(1);
    expect(toast.error).toHaveBeenCalledWith(...words);
    expect(toast.error.mock.calls.flat().join(" ")).not.toMatch(/结算失败|checkout_failed/);
    expect(toast.success).not.toHaveBeenCalled();
    expect(orderPollState().running).toBe(false);
  });

  it("gift cards of each type describe what they added; a refusal keeps the dialog open", async () => {
    const { result, toast } = await mountShop();
    for (const [reply, text] of [
      [{ success: true, type: 1, value: 5000 }, "成功充值 ¥50.00"],
      [{ success: true, type: 2, value: 30 }, "成功延长 30 天"],
      [{ success: true, type: 3, value: 100 }, "成功增加 100 GB 流量"],
      [{ success: true, type: 1, value: 0 }, "兑换成功"],
    ] as const) {
      replies.redeem_gift_card = () => reply;
      act(() => {
        result.current.setShowGiftCard(true);
        result.current.setGiftCardCode(" CARD ");
      });
      await act(() => result.current.handleRedeemGiftCard());
      expect(toast.success).toHaveBeenLastCalledWith("礼品卡兑换成功", text);
      expect(result.current.showGiftCard).toBe(false);
      expect(result.current.giftCardCode).toBe("");
    }
    expect(calls("redeem_gift_card")[0]).toEqual({ code: "CARD" });
    replies.redeem_gift_card = () => ({ success: false, error: "礼品卡无效" });
    act(() => {
      result.current.setShowGiftCard(true);
      result.current.setGiftCardCode("X");
    });
    await act(() => result.current.handleRedeemGiftCard());
    expect(toast.error).toHaveBeenLastCalledWith("兑换失败", "礼品卡无效");
    expect(result.current.showGiftCard).toBe(true);
    expect(result.current.giftCardCode).toBe("X");
  });

  it.each([
    ["en", "Redeem successful", "Extended by 30 days"],
    ["ru", "Карта активирована", "Продлено на 30 дней"],
  ] as const)("a day card reads the counted days in %s", async (lang, title, text) => {
    const { result, toast } = await mountShop({ ...textsFor(lang) });
    act(() => result.current.setGiftCardCode("D"));
    await act(() => result.current.handleRedeemGiftCard());
    expect(toast.success).toHaveBeenCalledWith(title, text);
  });
});

describe("orderPoller", () => {
  it("one poll per trade number, replaced by another, ended after the time limit", async () => {
    orders = { A: { trade_no: "A", total_amount: 1, status: 0 }, B: { trade_no: "B", total_amount: 1, status: 4 } };
    const { result } = renderHook(() => orderPoller());
    act(() => result.current.startPolling("A"));
    const started = orderPollState().startedAt;
    act(() => result.current.startPolling("A"));
    expect(orderPollState().startedAt).toBe(started);
    expect(calls("get_order_detail")).toHaveLength(1);
    act(() => result.current.startPolling("B"));
    expect(orderPollState().tradeNo).toBe("B");
    expect(result.current.isPolling).toBe(true);
    // Redeemed is not final: the poll goes on until the limit.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(POLL_LIMIT_MS);
    });
    expect(orderPollState().running).toBe(true);
    const checks = calls("get_order_detail").length;
    expect(checks).toBe(2 + POLL_LIMIT_MS / 5000);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(orderPollState().running).toBe(false);
    expect(calls("get_order_detail").length).toBe(checks);
    expect(result.current.isPolling).toBe(false);
  });

  it("stops quietly on a cancelled order and keeps polling after its starter unmounts", async () => {
    orders = { A: { trade_no: "A", total_amount: 1, status: 0 } };
    const paid = vi.fn();
    const { result, unmount } = renderHook(() => orderPoller({ onPaymentSuccess: paid }));
    act(() => result.current.startPolling("A"));
    unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(orderPollState().tradeNo).toBe("A");
    orders.A.status = 3;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(paid).toHaveBeenCalledWith(orders.A);

    orders.C = { trade_no: "C", total_amount: 1, status: 2 };
    const other = renderHook(() => orderPoller({ onPaymentSuccess: paid }));
    act(() => other.result.current.startPolling("C"));
    await flush();
    expect(orderPollState().running).toBe(false);
    expect(paid).toHaveBeenCalledTimes(1);
  });

  it("sign-out ends the poll and an answer still on its way changes nothing", async () => {
    let answer: (o: unknown) => void = () => {};
    replies.get_order_detail = () => new Promise((resolve) => (answer = resolve));
    const paid = vi.fn();
    const { result } = renderHook(() => orderPoller({ onPaymentSuccess: paid }));
    act(() => result.current.startPolling("A"));
    stopOrderPolling();
    await act(async () => {
      answer({ trade_no: "A", total_amount: 1, status: 1 });
      await vi.advanceTimersByTimeAsync(20000);
    });
    expect(paid).not.toHaveBeenCalled();
    expect(calls("get_user_info")).toHaveLength(0);
    expect(orderPollState().running).toBe(false);
  });

  it.each([
    ["an expired sign-in ends the poll", '{"code":"E4005","category":"network","message":"登录已过期，请重新登录"}', false],
    ["any other failure is tried again", "无法连接到服务器", true],
  ])("%s", async (_name, failure, running) => {
    replies.get_order_detail = () => {
      throw failure;
    };
    const { result } = renderHook(() => orderPoller());
    act(() => result.current.startPolling("A"));
    await flush();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(orderPollState().running).toBe(running);
    expect(calls("get_order_detail")).toHaveLength(running ? 2 : 1);
  });
});
