import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  platform: () => "linux",
  listen: vi.fn(() => () => {}),
}));

import { invoke } from "../bridge";
import { ToastProvider } from "../feedback/Toast";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { orderPollState, stopOrderPolling } from "./orderPoller";
import { MobileShopView } from "./MobileShopView";
import type { Plan } from "./plans";

const invokeMock = vi.mocked(invoke);
let replies: Record<string, (args: Record<string, unknown>) => unknown>;
let status = 0;

const plans: Plan[] = [
  { id: 1, name: "Quarterly", show: true, content: "Fast\nStable\nThird", transfer_enable: 100, quarter_price: 2700, year_price: 9000, speed_limit: 100 },
  { id: 2, name: "Monthly", show: true, content: null, transfer_enable: 200, month_price: 1000, year_price: 10000, device_limit: 2 },
];

function calls(cmd: string) {
  return invokeMock.mock.calls.filter(([name]) => name === cmd).map(([, args]) => args);
}

beforeEach(() => {
  localStorage.setItem("Tessavorn-language", "en");
  sessionStorage.clear();
  status = 0;
  replies = {
    fetch_plans: () => plans,
    fetch_orders: () => [],
    check_coupon: () => ({ valid: false, error: "" }),
    save_order: () => "M1",
    get_order_detail: () => ({ trade_no: "M1", total_amount: 2700, status, plan: plans[0] }),
    get_payment_methods: () => [{ id: 3, name: "Wallet", handling_fee_percent: 1 }],
    checkout_order: () => ({ payment_type: "redirect", data: "https://pay.example/M1" }),
    open_external_url: () => null,
    get_user_info: () => ({}),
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
  localStorage.clear();
});

function renderShop() {
  return render(
    <LanguageProvider>
      <ToastProvider>
        <MobileShopView />
      </ToastProvider>
    </LanguageProvider>,
  );
}

// The next screen enters once the leaving one has finished its exit.
async function step(name: string) {
  await waitFor(
    () => {
      const shown = [...screen.getByTestId("mobile-shop").querySelectorAll("[data-screen]")].map((e) => e.getAttribute("data-screen"));
      expect(shown).toEqual([name]);
    },
    { timeout: 3000 },
  );
}

describe("MobileShopView", () => {
  it("lists plans with their own period, uses the cache on the next visit", async () => {
    const first = renderShop();
    const cards = await screen.findAllByTestId("mobile-plan-card");
    expect(cards[0].textContent).toContain("¥27.00/Quarterly");
    expect(cards[0].textContent).toContain("100Mbps");
    expect(cards[0].textContent).toContain("Fast · Stable");
    expect(cards[1].textContent).toContain("¥10.00/Monthly");
    expect(cards[1].textContent).toContain("2 devices");
    first.unmount();
    renderShop();
    await screen.findAllByTestId("mobile-plan-card");
    expect(calls("fetch_plans")).toHaveLength(1);
  });

  it("walks detail, payment and a redirect checkout through the system opener, then back to the list", async () => {
    renderShop();
    fireEvent.click((await screen.findAllByTestId("mobile-plan-card"))[0]);
    await step("detail");
    expect(screen.getByText("Plan Details")).toBeTruthy();
    expect(screen.getByText("100 Mbps")).toBeTruthy();
    expect(screen.getByTestId("mobile-amount-due").textContent).toBe("¥27.00");
    fireEvent.change(screen.getByTestId("mobile-coupon-input"), { target: { value: "NOPE" } });
    await act(async () => fireEvent.click(screen.getByTestId("mobile-coupon-verify")));
    await waitFor(() => expect(screen.getByTestId("mobile-coupon-result").textContent).toBe("Invalid coupon"));
    fireEvent.click(screen.getByTestId("mobile-buy-now"));
    await step("payment");
    expect(screen.getByText("Handling fee 1%")).toBeTruthy();
    fireEvent.click(screen.getByTestId("mobile-payment-method"));
    fireEvent.click(screen.getByTestId("mobile-confirm-payment"));
    await step("checkout");
    expect(calls("save_order")).toEqual([{ planId: 1, period: "quarter_price", couponCode: null }]);
    expect(calls("open_external_url")).toEqual([{ url: "https://pay.example/M1" }]);
    expect(calls("open_browser")).toHaveLength(0);
    expect(screen.getByText("Payment page opened. Complete payment in browser.")).toBeTruthy();
    expect(orderPollState().tradeNo).toBe("M1");
    // The button asks the order once: still pending keeps the step and the poll, cancelled goes back.
    const asked = calls("get_order_detail").length;
    await act(async () => fireEvent.click(screen.getByText("Payment Completed")));
    await waitFor(() => expect(calls("get_order_detail")).toHaveLength(asked + 1));
    await step("checkout");
    expect(orderPollState().running).toBe(true);
    status = 2;
    await act(async () => fireEvent.click(screen.getByText("Payment Completed")));
    await step("select");
    expect(orderPollState().running).toBe(false);
  });

  it("a QR checkout draws the code and the poller's success shows the order complete screen", async () => {
    replies.checkout_order = () => ({ payment_type: "qrcode", data: "https://pay.example/qr/M1" });
    renderShop();
    fireEvent.click((await screen.findAllByTestId("mobile-plan-card"))[1]);
    await step("detail");
    fireEvent.click(screen.getByTestId("mobile-buy-now"));
    await step("payment");
    fireEvent.click(screen.getByTestId("mobile-payment-method"));
    status = 1;
    fireEvent.click(screen.getByTestId("mobile-confirm-payment"));
    await step("success");
    // Paid by the chosen method: the step says so, under the toast that says the same.
    expect(screen.getByTestId("mobile-order-success-text").textContent).toBe("Payment successful");
    expect(screen.getAllByText("Payment successful")).toHaveLength(2);
    expect(screen.getByText("Order No. M1 Order has been paid")).toBeTruthy();
    fireEvent.click(screen.getByTestId("mobile-done"));
    await step("select");
  });

  it("redeems a day card with the dictionary texts", async () => {
    renderShop();
    await screen.findAllByTestId("mobile-plan-card");
    fireEvent.click(screen.getByTestId("mobile-open-gift-card"));
    const input = screen.getByTestId("mobile-gift-card-input") as HTMLInputElement;
    fireEvent.change(input, { target: { value: " abc " } });
    expect(input.value).toBe(" abc ");
    await act(async () => fireEvent.click(screen.getByTestId("mobile-gift-card-redeem")));
    expect(calls("redeem_gift_card")).toEqual([{ code: "abc" }]);
    await waitFor(() => expect(screen.getByText("days extended 30 days")).toBeTruthy());
    await waitFor(() => expect(screen.queryByTestId("mobile-gift-card")).toBeNull());
  });
});
