import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  platform: () => "linux",
  listen: vi.fn(() => () => {}),
}));

import { invoke } from "../bridge";
import { ToastProvider } from "../feedback/Toast";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { LANGUAGE_KEY } from "../i18n/language";
import { stopOrderPolling } from "./orderPoller";
import { isImageSource, qrImageSource } from "./QrCodeImage";
import { ShopPanel } from "./ShopPanel";
import { fitScale } from "./useAutoFitScale";
import type { Plan } from "./plans";

const invokeMock = vi.mocked(invoke);
let replies: Record<string, (args: Record<string, unknown>) => unknown>;

const plans: Plan[] = [
  { id: 1, name: "Basic", show: true, content: '["Fast", {"feature": "No ads", "support": false}]', transfer_enable: 100, month_price: 1000, quarter_price: 2700, speed_limit: 100 },
  { id: 2, name: "Pack", show: true, content: '<p>Big <img src="https://img.example/a.png" onerror="alert(1)"><script>alert(2)</script></p>', transfer_enable: 2048, onetime_price: 5000, device_limit: 3 },
];

function calls(cmd: string) {
  return invokeMock.mock.calls.filter(([name]) => name === cmd).map(([, args]) => args);
}

// The Chinese page: its texts are the designed ones, byte for byte.
beforeEach(() => {
  localStorage.setItem(LANGUAGE_KEY, "zh-CN");
  replies = {
    fetch_plans: () => plans,
    fetch_orders: () => [
      { trade_no: "P1", total_amount: 1000, status: 0, plan: plans[0] },
      { trade_no: "P2", total_amount: 0, status: 0, plan: plans[1] },
      { trade_no: "P3", total_amount: 500, status: 0, plan: plans[0] },
      { trade_no: "D1", total_amount: 500, status: 3, plan: plans[0] },
    ],
    get_payment_methods: () => [
      { id: 5, name: "Alipay", handling_fee_percent: "2.5" },
      { id: 6, name: "Card", handling_fee_percent: null },
    ],
    save_order: () => "T9",
    get_order_detail: () => ({ trade_no: "T9", total_amount: 1000, balance_amount: 0, status: 0, plan: plans[0] }),
    checkout_order: () => ({ payment_type: "qrcode", data: "https://pay.example/qr?id=T9" }),
    redeem_gift_card: () => ({ success: true, type: 3, value: 100 }),
    invalidate_cache: () => null,
    cancel_order: () => null,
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
});

async function renderPanel() {
  const onClose = vi.fn();
  render(
    <LanguageProvider>
      <ToastProvider>
        <ShopPanel onClose={onClose} />
      </ToastProvider>
    </LanguageProvider>,
  );
  await screen.findByTestId("plan-grid");
  return onClose;
}

describe("ShopPanel", () => {
  it("shows the catalogue, the pending orders and switches types clearing the choice", async () => {
    await renderPanel();
    const notice = screen.getByTestId("pending-orders");
    expect(notice.textContent).toContain("您有 3 个待支付订单");
    expect(within(notice).getAllByTestId("pending-order").map((b) => b.textContent)).toEqual(["Basic - ¥10.00", "Pack"]);
    expect(notice.textContent).toContain("+1 个");
    expect(screen.getByTestId("tab-periodic").textContent).toContain("1");
    const card = screen.getAllByTestId("plan-card")[0];
    expect(card.textContent).toContain("¥10.00/月付");
    expect(card.textContent).toContain("100 Mbps");
    expect(card.querySelector(".line-through")?.textContent).toBe("No ads");
    fireEvent.click(card);
    expect(screen.getByTestId("shop-bottom-bar")).toBeTruthy();
    fireEvent.click(screen.getAllByTestId("period-button")[1]);
    expect(screen.getByTestId("amount-due").textContent).toBe("¥27.00");
    fireEvent.click(screen.getByTestId("tab-onetime"));
    await waitFor(() => expect(screen.queryByTestId("shop-bottom-bar")).toBeNull());
    const pack = screen.getAllByTestId("plan-card")[0];
    expect(pack.textContent).toContain("2.00 TB");
    expect(pack.textContent).toContain("3 设备");
    const html = pack.querySelector(".html-content-isolated")!;
    expect(html.querySelector("img")?.getAttribute("src")).toBe("https://img.example/a.png");
    expect(html.innerHTML).not.toContain("onerror");
    expect(html.innerHTML).not.toContain("script");
  });

  it("buys a plan: methods, QR drawn from the text, back to the catalogue", async () => {
    await renderPanel();
    fireEvent.click(screen.getAllByTestId("plan-card")[0]);
    fireEvent.click(screen.getByTestId("buy-now"));
    const overlay = await screen.findByTestId("payment-overlay");
    await waitFor(() => expect(overlay.getAttribute("data-step")).toBe("payment"));
    expect(overlay.textContent).not.toContain("余额抵扣");
    expect(overlay.textContent).toContain("手续费 2.5%");
    expect((screen.getByTestId("confirm-payment") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getAllByTestId("payment-method")[0]);
    fireEvent.click(screen.getByTestId("confirm-payment"));
    const img = (await screen.findByTestId("payment-qrcode")) as HTMLImageElement;
    expect(img.alt).toBe("支付二维码");
    expect(img.src.startsWith("data:image/svg+xml")).toBe(true);
    expect(calls("checkout_order")).toEqual([{ tradeNo: "T9", method: 5 }]);
    // Cancelling asks first; "继续支付" keeps the order, "确认取消" cancels it on the panel.
    fireEvent.click(screen.getByTestId("cancel-order"));
    expect((await screen.findByTestId("cancel-dialog")).textContent).toContain("T9");
    fireEvent.click(screen.getByTestId("cancel-keep"));
    await waitFor(() => expect(screen.queryByTestId("cancel-dialog")).toBeNull());
    expect(calls("cancel_order")).toEqual([]);
    fireEvent.click(screen.getByTestId("cancel-order"));
    await act(async () => fireEvent.click(await screen.findByTestId("cancel-confirm")));
    await waitFor(() => expect(screen.queryByTestId("payment-overlay")).toBeNull());
    expect(calls("cancel_order")).toEqual([{ tradeNo: "T9" }]);
    const afterCancel = invokeMock.mock.calls.map(([cmd, args]) => `${cmd}${cmd === "invalidate_cache" ? ` ${(args as { key: string }).key}` : ""}`);
    expect(afterCancel.slice(afterCancel.indexOf("cancel_order"))).toEqual(["cancel_order", "invalidate_cache orders", "fetch_orders"]);
    expect(await screen.findByText("订单已取消")).toBeTruthy();
  });

  it("with no payment methods says so and offers no footer", async () => {
    replies.get_payment_methods = () => [];
    await renderPanel();
    fireEvent.click(screen.getAllByTestId("pending-order")[0]);
    const overlay = await screen.findByTestId("payment-overlay");
    await waitFor(() => expect(overlay.textContent).toContain("暂无可用支付方式"));
    expect(screen.queryByTestId("confirm-payment")).toBeNull();
  });

  it("the gift card dialog stores capitals, redeems on Enter and closes", async () => {
    await renderPanel();
    fireEvent.click(screen.getByTestId("open-gift-card"));
    const input = screen.getByTestId("gift-card-input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: "   " } });
    expect((screen.getByTestId("gift-card-redeem") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(input, { target: { value: "abc-1" } });
    expect(input.value).toBe("ABC-1");
    await act(async () => {
      fireEvent.keyDown(input, { key: "Enter" });
    });
    await waitFor(() => expect(screen.queryByTestId("gift-card-modal")).toBeNull());
    expect(calls("redeem_gift_card")).toEqual([{ code: "ABC-1" }]);
    expect(screen.getByText("成功增加 100 GB 流量")).toBeTruthy();
  });
});

describe("QR and fit helpers", () => {
  it.each([
    ["https://pay.example/qr.png", true],
    ["data:image/png;base64,AAAA", true],
    ["https://pay.example/checkout?id=1", false],
    ["weixin://wxpay/bizpayurl?pr=abc", false],
  ])("%s is an image: %s", (data, image) => {
    expect(isImageSource(data)).toBe(image);
  });

  it("draws text as an SVG code and passes image addresses through", async () => {
    expect(await qrImageSource("https://pay.example/qr.png")).toBe("https://pay.example/qr.png");
    const drawn = decodeURIComponent(await qrImageSource("weixin://wxpay/bizpayurl?pr=abc"));
    expect(drawn).toContain("<svg");
  });

  it.each([
    [300, 600, 0.75],
    [300, 400, 0.75],
    [300, 360, 300 / 360],
    [120, 100, 1],
    [0, 100, 1],
  ])("box %i over content %i scales to %f", (box, content, scale) => {
    expect(fitScale(box, content, 0.75, 1)).toBeCloseTo(scale);
  });
});
