// Every screen rendered in English holds no Chinese or Japanese character outside user data (node, plan and
// notice texts from the panel), in its text and in the titles, placeholders and labels it gives.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), platform: () => "linux", listen: vi.fn(() => () => {}) }));
// The page has no layout here: every row counts as visible.
vi.mock("@tanstack/react-virtual", () => import("../testVirtualizer"));

import { invoke } from "../bridge";
import { InvitePanel } from "../account/InvitePanel";
import { NoticesPanel } from "../account/NoticesPanel";
import { OrdersPanel } from "../account/OrdersPanel";
import { TrafficLogPanel } from "../account/TrafficLogPanel";
import { ConnectionsPanel } from "../connections/ConnectionsPanel";
import { ConnectionModePanel } from "../dashboard/ConnectionModePanel";
import { SideMenu } from "../dashboard/SideMenu";
import { TrafficStats } from "../dashboard/TrafficGraph";
import { NoticeDialog } from "../desktop/NoticeDialog";
import { UpdateDialog } from "../desktop/UpdateDialog";
import { WindowTitleBar } from "../desktop/WindowTitleBar";
import { ToastProvider, useToast } from "../feedback/Toast";
import { errorMapper } from "../feedback/errorMapper";
import { computeAlerts } from "../feedback/userAlerts";
import { RulesPanel } from "../rules/RulesEditor";
import { OssConfigProvider } from "../session/OssConfigProvider";
import { SettingsPanel } from "../settings/SettingsPanel";
import { GiftCardModal } from "../shop/GiftCardModal";
import { ShopPanel } from "../shop/ShopPanel";
import { ThemeProvider } from "../theme/ThemeProvider";
import { LanguageProvider } from "./LanguageProvider";
import { LANGUAGE_KEY, textsFor } from "./language";

const CJK = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/;

const invokeMock = vi.mocked(invoke);
const plan = { id: 1, name: "Pro", show: true, content: "Fast lines", transfer_enable: 100, month_price: 1000, year_price: 9000, device_limit: 3 };
const replies: Record<string, () => unknown> = {
  fetch_orders: () => [
    { trade_no: "A1", status: 0, period: "month_price", plan, total_amount: 1000, created_at: 1700000000 },
    { trade_no: "A2", status: 3, period: "reset_price", plan, total_amount: 0, balance_amount: 500, created_at: 1700000000, paid_at: 1700000100 },
    { trade_no: "A3", status: 9, period: "weekly", plan: null, total_amount: 0, created_at: 1700000000 },
  ],
  get_payment_methods: () => [{ id: 7, name: "Card", handling_fee_percent: 2 }],
  get_order_detail: () => ({ trade_no: "A1", status: 0, period: "month_price", plan, total_amount: 1000, balance_amount: 100 }),
  get_invite_info: () => ({ stat: { commission_rate: 10, registered_users: 2, valid_commission: 300, available_commission: 100, commission_pending: 50 }, codes: [{ code: "CODE1", status: 1, pv: 1 }, { code: "CODE2", status: 0, pv: 5 }] }),
  get_notices: () => [{ id: 1, title: "Maintenance", content: "Back soon", show: true, tags: ["ops"], created_at: 1700000000 }],
  get_traffic_log: () => [{ record_at: 1700000000, u: 1024, d: 4096 }],
  fetch_plans: () => [plan, { ...plan, id: 2, name: "Pack", month_price: null, year_price: null, onetime_price: 500 }],
  get_core_status: () => ({ running: false }),
  get_connections: () => ({ connections: [{ id: "a", host: "a.test", destinationIp: "", network: "tcp", connType: "HTTP", chains: ["Node"], upload: 0, download: 0 }], uploadTotal: 0, downloadTotal: 0 }),
  get_tun_status: () => false,
  get_proxy_mode: () => "Rule",
};

beforeEach(() => {
  localStorage.setItem(LANGUAGE_KEY, "en");
  invokeMock.mockImplementation(async (cmd: string) => (replies[cmd] ? replies[cmd]() : null));
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

async function mount(node: ReactNode) {
  await act(async () => {
    render(
      <ThemeProvider>
        <LanguageProvider>
          <OssConfigProvider>
            <ToastProvider>{node}</ToastProvider>
          </OssConfigProvider>
        </LanguageProvider>
      </ThemeProvider>,
    );
  });
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

/** Every shown text of the page: its text and the attributes a user reads. */
function shownTexts(): string[] {
  const texts = [document.body.textContent ?? ""];
  for (const el of Array.from(document.body.querySelectorAll("[title],[placeholder],[alt],[aria-label]"))) {
    for (const name of ["title", "placeholder", "alt", "aria-label"]) {
      const value = el.getAttribute(name);
      if (value) texts.push(value);
    }
  }
  return texts;
}

function expectEnglish() {
  const chinese = shownTexts().filter((text) => CJK.test(text));
  expect(chinese).toEqual([]);
}

// Shows what the toasts of a flow said, inside the page.
function ToastProbe({ fire }: { fire: (toast: ReturnType<typeof useToast>) => void }) {
  const toast = useToast();
  return (
    <button type="button" data-testid="fire" onClick={() => fire(toast)}>
      fire
    </button>
  );
}

describe("every screen in English", () => {
  it.each<[string, string, () => ReactNode, ((r: typeof screen) => Promise<void>)?]>([
    ["orders", "Awaiting payment", () => <OrdersPanel onClose={() => {}} />, async (s) => {
      await act(async () => fireEvent.click(s.getAllByTestId("order-row")[0]));
    }],
    ["invitations", "Refer friends", () => <InvitePanel onClose={() => {}} />],
    ["notices", "Maintenance", () => <NoticesPanel onClose={() => {}} />],
    ["traffic log", "Total upload", () => <TrafficLogPanel onClose={() => {}} />],
    ["shop", "By period", () => <ShopPanel onClose={() => {}} />],
    ["gift card", "Redeem now", () => <GiftCardModal open onClose={() => {}} code="" setCode={() => {}} loading={false} onRedeem={() => {}} />],
    ["rules with the core stopped", "The core is not running", () => <RulesPanel onClose={() => {}} />],
    ["connections", "Close all", () => <ConnectionsPanel onClose={() => {}} />],
    ["settings", "Account services", () => <SettingsPanel user={{ email: "a@b.c", transfer_enable: 2048, upload_traffic: 1, download_traffic: 1, expired_at: 1900000000 } as never} onClose={() => {}} />],
    ["settings without a user", "Not signed in", () => <SettingsPanel user={null} onClose={() => {}} />],
    ["mode panel", "Rule mode", () => <ConnectionModePanel />],
    ["side menu", "Invitations", () => <SideMenu currentView="dashboard" onViewChange={() => {}} />],
    ["traffic header", "Live traffic", () => <TrafficStats upload={1} download={2} mode="all" onModeChange={() => {}} />],
    ["window buttons", "", () => <WindowTitleBar />],
    ["notice", "Got it", () => <NoticeDialog notice={{ id: 1, title: "Hello", content: "World" } as never} onClose={() => {}} />],
    ["update", "Update Available", () => <UpdateDialog newVersion="9.9.9" notes="Fixes" downloadUrl="https://example.test/a" onClose={() => {}} />],
  ])("%s", async (_name, shown, make, then) => {
    await mount(make());
    expect(document.body.textContent).toContain(shown);
    if (then) await then(screen);
    expectEnglish();
  });

  it("toasts of failures and alerts", async () => {
    const en = textsFor("en");
    const failures = ["超时", "未登录", "请求超时，请检查网络连接", "服务器错误: 502", '{"code":"E4001"}', '{"category":"network","message":"下载订阅失败: HTTP 500"}'];
    await mount(
      <ToastProbe
        fire={(toast) => {
          for (const failure of failures) {
            const mapped = errorMapper(failure, en.t);
            toast.error(mapped.title, mapped.description);
          }
          const user = { transfer_enable: 100, upload_traffic: 95, download_traffic: 0, expired_at: Date.now() / 1000 + 86400 * 2 };
          for (const alert of computeAlerts(user as never, Date.now(), en)) toast.error(alert.message);
        }}
      />,
    );
    await act(async () => fireEvent.click(screen.getByTestId("fire")));
    expect(document.body.textContent).toContain("Server error: 502");
    expectEnglish();
  });
});
