import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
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
import { ToastProvider } from "../feedback/Toast";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { LANGUAGE_KEY } from "../i18n/language";
import { OssConfigProvider } from "../session/OssConfigProvider";
import { InvitePanel } from "./InvitePanel";
import { NoticesPanel } from "./NoticesPanel";
import { OrdersPanel } from "./OrdersPanel";
import { orderPollState, stopOrderPolling } from "../shop/orderPoller";
import { TrafficLogPanel } from "./TrafficLogPanel";

const invokeMock = vi.mocked(invoke);
type Reply = (args: Record<string, unknown>) => unknown;
let replies: Record<string, Reply> = {};

const plan = { name: "Pro", transfer_enable: 1536, month_price: 3000 };
const orders = () => [
  { trade_no: "A1", status: 0, period: "month_price", plan, total_amount: 3000, created_at: 1700000000 },
  { trade_no: "A2", status: 3, period: "month_price", plan, total_amount: 2000, created_at: 1700000000, paid_at: 1700000100 },
];

// The Chinese page: its texts are the designed ones, byte for byte.
beforeEach(() => {
  localStorage.setItem(LANGUAGE_KEY, "zh-CN");
  replies = {};
  invokeMock.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const reply = replies[cmd];
    if (!reply) throw `no reply for ${cmd}`;
    return reply(args ?? {});
  });
});

afterEach(() => {
  cleanup();
  stopOrderPolling();
  invokeMock.mockReset();
  handlers.clear();
});

const calls = () => invokeMock.mock.calls.map(([cmd, args]) => [cmd, args ?? {}]);

function emit(event: string, payload: unknown) {
  act(() => {
    for (const h of handlers.get(event) ?? []) h({ event, payload });
  });
}

async function mount(node: React.ReactNode) {
  await act(async () => {
    render(
      <LanguageProvider>
        <OssConfigProvider>
          <ToastProvider>{node}</ToastProvider>
        </OssConfigProvider>
      </LanguageProvider>,
    );
  });
}

describe("OrdersPanel", () => {
  it("cancels through the dialog, drops the orders cache and reloads the list", async () => {
    let list = orders();
    replies.fetch_orders = () => list;
    replies.cancel_order = () => {
      list = list.map((o) => (o.trade_no === "A1" ? { ...o, status: 2 } : o));
      return null;
    };
    replies.invalidate_cache = () => null;
    await mount(<OrdersPanel onClose={() => {}} />);
    await screen.findAllByTestId("order-card");
    expect(screen.getAllByTestId("order-status").map((b) => b.textContent)).toEqual(["待支付", "已完成"]);
    expect(screen.getAllByTestId("order-pay")[0].textContent).toBe("支付 ¥30.00");
    // What the completed order cost (¥20.00 of a ¥30.00 plan), as it showed while it was pending.
    expect(screen.getByTestId("order-amount").textContent).toBe("¥20.00");

    fireEvent.click(screen.getByTestId("order-cancel"));
    await act(async () => fireEvent.click(await screen.findByTestId("cancel-confirm")));
    await waitFor(() => expect(screen.getAllByTestId("order-status")[0].textContent).toBe("已取消"));
    const made = calls().filter(([c]) => c !== "fetch_orders");
    expect(made).toEqual([
      ["cancel_order", { tradeNo: "A1" }],
      ["invalidate_cache", { key: "orders" }],
    ]);
    await waitFor(() => expect(screen.queryByTestId("cancel-dialog")).toBeNull());
    expect(screen.getByText("订单已取消")).toBeTruthy();
  });

  it("the refresh button drops the back end's cached list before it reads the orders", async () => {
    let list = orders();
    replies.fetch_orders = () => list;
    replies.invalidate_cache = () => null;
    await mount(<OrdersPanel onClose={() => {}} />);
    await screen.findAllByTestId("order-card");
    list = [...list, { ...orders()[0], trade_no: "A3" }];
    invokeMock.mockClear();
    await act(async () => fireEvent.click(screen.getByTestId("panel-refresh")));
    await waitFor(() => expect(screen.getAllByTestId("order-card")).toHaveLength(3));
    expect(calls()).toEqual([
      ["invalidate_cache", { key: "orders" }],
      ["fetch_orders", {}],
    ]);
  });

  it("keeps the dialog open when the cancel fails", async () => {
    replies.fetch_orders = orders;
    replies.cancel_order = () => {
      throw JSON.stringify({ code: "E9", category: "business", message: "只可以取消待支付订单" });
    };
    await mount(<OrdersPanel onClose={() => {}} />);
    fireEvent.click((await screen.findAllByTestId("order-cancel"))[0]);
    await act(async () => fireEvent.click(await screen.findByTestId("cancel-confirm")));
    await screen.findByText("取消失败");
    expect(screen.getByText("只可以取消待支付订单")).toBeTruthy();
    expect(screen.getByTestId("cancel-dialog")).toBeTruthy();
    expect(calls().some(([c]) => c === "invalidate_cache")).toBe(false);
  });

  it("closes the payment view when the methods cannot be fetched", async () => {
    replies.fetch_orders = orders;
    replies.get_payment_methods = () => {
      throw "offline";
    };
    await mount(<OrdersPanel onClose={() => {}} />);
    await act(async () => fireEvent.click((await screen.findAllByTestId("order-pay"))[0]));
    await screen.findByText("获取支付方式失败");
    await waitFor(() => expect(screen.queryByTestId("order-payment")).toBeNull());
  });

  it("shows a submitted order without a payment type and polls it until the panel confirms it", async () => {
    replies.fetch_orders = orders;
    replies.get_order_detail = () => ({ ...orders()[0], status: 0 });
    replies.get_payment_methods = () => [{ id: 7, name: "Card", handling_fee_percent: "2.5" }];
    replies.checkout_order = () => ({ payment_type: null, data: null });
    await mount(<OrdersPanel onClose={() => {}} />);
    await act(async () => fireEvent.click((await screen.findAllByTestId("order-pay"))[0]));
    const method = await screen.findByTestId("payment-method");
    expect(method.textContent).toContain("手续费 2.5%");
    expect(screen.getByTestId("payment-summary").textContent).toContain("A1");
    fireEvent.click(method);
    await act(async () => fireEvent.click(screen.getByTestId("payment-confirm")));
    await screen.findByTestId("payment-submitted");
    expect(calls().find(([c]) => c === "checkout_order")).toEqual(["checkout_order", { tradeNo: "A1", method: 7 }]);
    expect(calls().some(([c]) => c === "open_browser")).toBe(false);
    await waitFor(() => expect(calls().some(([c]) => c === "get_order_detail")).toBe(true));
    expect(orderPollState()).toMatchObject({ tradeNo: "A1", running: true });
  });

  it.each([
    ["paid", 1, "支付成功"],
    ["still pending", 0, "尚未收到付款"],
    ["cancelled", 2, "订单已取消"],
  ])("the payment-made button asks the order once: %s", async (_name, status, said) => {
    replies.fetch_orders = orders;
    replies.get_payment_methods = () => [{ id: 7, name: "Card", handling_fee_percent: null }];
    replies.checkout_order = () => ({ payment_type: "qrcode", data: "https://pay.example/qr/A1" });
    let current = 0;
    replies.get_order_detail = () => ({ ...orders()[0], status: current });
    replies.get_user_info = () => ({ email: "a@b.c" });
    replies.fetch_and_save_subscription = () => ({});
    replies.invalidate_cache = () => null;
    await mount(<OrdersPanel onClose={() => {}} />);
    await act(async () => fireEvent.click((await screen.findAllByTestId("order-pay"))[0]));
    fireEvent.click(await screen.findByTestId("payment-method"));
    await act(async () => fireEvent.click(screen.getByTestId("payment-confirm")));
    await waitFor(() => expect(calls().filter(([c]) => c === "get_order_detail")).toHaveLength(1));
    current = status;
    await act(async () => fireEvent.click(await screen.findByTestId("payment-done")));
    await screen.findByText(said);
    expect(calls().filter(([c]) => c === "get_order_detail")).toHaveLength(2);
  });

  it("an unsupported method keeps the choice open; a charged card is confirmed by the poller", async () => {
    replies.fetch_orders = orders;
    replies.get_payment_methods = () => [{ id: 7, name: "Card", handling_fee_percent: null }];
    replies.checkout_order = () => ({ payment_type: "unsupported", data: null });
    replies.get_order_detail = () => ({ ...orders()[0], status: 1 });
    replies.get_user_info = () => ({ email: "a@b.c" });
    replies.fetch_and_save_subscription = () => ({});
    await mount(<OrdersPanel onClose={() => {}} />);
    await act(async () => fireEvent.click((await screen.findAllByTestId("order-pay"))[0]));
    fireEvent.click(await screen.findByTestId("payment-method"));
    await act(async () => fireEvent.click(screen.getByTestId("payment-confirm")));
    await screen.findByText("不支持的支付方式");
    expect(screen.queryByText("结算失败")).toBeNull();
    expect(screen.getByTestId("payment-method")).toBeTruthy();
    expect(calls().some(([c]) => c === "get_order_detail")).toBe(false);

    replies.checkout_order = () => ({ payment_type: "charged", data: null });
    await act(async () => fireEvent.click(screen.getByTestId("payment-confirm")));
    await screen.findByText("支付成功");
    expect(calls().find(([c]) => c === "get_order_detail")).toEqual(["get_order_detail", { tradeNo: "A1" }]);
    expect(screen.queryByText("结算失败")).toBeNull();
  });
});

describe("InvitePanel", () => {
  it("takes fresh figures from cache_updated and ignores other keys", async () => {
    replies.get_invite_info = () => ({ stat: { commission_rate: 10, registered_users: 1 }, codes: [] });
    await mount(<InvitePanel onClose={() => {}} />);
    await screen.findByTestId("invite-empty");
    emit("cache_updated", { key: "orders", data: [] });
    expect(screen.getByTestId("invite-registered").textContent).toBe("1");
    emit("cache_updated", { key: "invite_info", data: { stat: { registered_users: 9, pending_commission: 50 }, codes: [{ code: "Z9", status: 0 }] } });
    expect(screen.getByTestId("invite-registered").textContent).toBe("9");
    expect(screen.getByTestId("invite-pending").textContent).toContain("¥0.50");
    const card = screen.getByTestId("invite-code");
    expect(within(card).getByText("已使用")).toBeTruthy();
    expect(card.textContent).toContain("访问: 0 次");
  });

  it("says so when no record ever arrived", async () => {
    replies.get_invite_info = () => {
      throw "down";
    };
    await mount(<InvitePanel onClose={() => {}} />);
    await screen.findByText("加载邀请数据失败");
  });
});

describe("NoticesPanel and TrafficLogPanel", () => {
  it("lists shown notices only, opens the first, and keeps the open one over a reload", async () => {
    replies.get_notices = () => [
      { id: 1, title: "One", content: "<p>Hi <script>x()</script></p>", show: true, tags: ["a", "b"], created_at: 1700000000 },
      { id: 2, title: "Two", content: "plain", show: false, tags: null, created_at: 1700000000 },
      { id: 3, title: "Three", content: "text", show: true, tags: null, created_at: 1700000000 },
    ];
    await mount(<NoticesPanel onClose={() => {}} />);
    await screen.findByTestId("notice-html");
    expect(screen.getAllByTestId("notice-title").map((t) => t.textContent)).toEqual(["One", "Three"]);
    expect(screen.getByTestId("notice-html").innerHTML).toBe("<p>Hi </p>");
    expect(screen.getByText("a, b")).toBeTruthy();
    fireEvent.click(screen.getAllByTestId("notice-head")[1]);
    await act(async () => fireEvent.click(screen.getByTestId("panel-refresh")));
    await waitFor(() => expect(screen.getAllByTestId("notice-card").map((c) => c.dataset.expanded)).toEqual(["false", "true"]));
  });

  it("replaces the traffic records from cache_updated", async () => {
    replies.get_traffic_log = () => [];
    await mount(<TrafficLogPanel onClose={() => {}} />);
    await screen.findByText("暂无流量记录");
    emit("cache_updated", { key: "invite_info", data: {} });
    emit("cache_updated", { key: "traffic_log", data: [{ record_at: 1700000000, u: 1024, d: 3072 }] });
    expect(screen.getAllByTestId("traffic-day")).toHaveLength(1);
    expect(screen.getByTestId("traffic-total").textContent).toBe("4.00 KB");
    expect(calls().filter(([c]) => c === "get_traffic_log")).toHaveLength(1);
  });
});

describe("a panel whose list cannot be loaded", () => {
  const timeout = JSON.stringify({ code: "E4006", category: "network", message: "Request timed out", details: null, timestamp: 1 });
  // Each panel, its command, a reply that lists something, and what then shows.
  const cases: [string, () => React.ReactNode, string, () => unknown, string, string][] = [
    ["notices", () => <NoticesPanel onClose={() => {}} />, "get_notices", () => [{ id: 1, title: "One", content: "x", show: true }], "notice-card", "notices-empty"],
    ["traffic log", () => <TrafficLogPanel onClose={() => {}} />, "get_traffic_log", () => [{ record_at: 1700000000, u: 1, d: 2 }], "traffic-day", "traffic-empty"],
    ["invitations", () => <InvitePanel onClose={() => {}} />, "get_invite_info", () => ({ stat: {}, codes: [{ code: "Z9", status: 1 }] }), "invite-code", "invite-failed"],
    ["orders", () => <OrdersPanel onClose={() => {}} />, "fetch_orders", orders, "order-card", "orders-empty"],
  ];

  it.each(cases)("%s: says why in the page's language, and Retry loads it", async (_name, panel, cmd, listed, item, empty) => {
    replies.invalidate_cache = () => null;
    replies[cmd] = () => Promise.reject(timeout);
    await mount(panel());
    const failed = await screen.findByTestId("panel-load-failed");
    expect(within(failed).getByTestId("panel-load-failed-text").textContent).toBe("网络连接缓慢，请稍后重试");
    expect(within(failed).getByTestId("panel-retry").textContent).toBe("重试");
    // Nothing claims the list is empty when it was never read.
    expect(screen.queryByTestId(empty)).toBeNull();

    replies[cmd] = listed;
    await act(async () => fireEvent.click(screen.getByTestId("panel-retry")));
    await waitFor(() => expect(screen.getAllByTestId(item).length).toBeGreaterThan(0));
    expect(screen.queryByTestId("panel-load-failed")).toBeNull();

    // A refresh that fails keeps what is shown and says so above it.
    replies[cmd] = () => Promise.reject("服务器错误，请稍后重试");
    await act(async () => fireEvent.click(screen.getByTestId("panel-refresh")));
    expect((await screen.findByTestId("panel-load-failed-text")).textContent).toBe("服务器错误，请稍后重试");
    expect(screen.getAllByTestId(item).length).toBeGreaterThan(0);
  });

  it("is said in English on an English page", async () => {
    localStorage.setItem(LANGUAGE_KEY, "en");
    replies.get_notices = () => Promise.reject("服务器错误，请稍后重试");
    await mount(<NoticesPanel onClose={() => {}} />);
    const failed = await screen.findByTestId("panel-load-failed");
    expect(failed.textContent).toBe("Failed to loadServer error, please try again laterRetry");
  });
});
