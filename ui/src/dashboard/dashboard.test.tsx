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
vi.mock("./MapVisualization", () => ({ default: () => <div data-testid="world-map" /> }));

import { invoke } from "../bridge";
import { Dashboard } from "../desktop/Dashboard";
import { ToastProvider } from "../feedback/Toast";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { LANGUAGE_KEY } from "../i18n/language";
import { OssConfigProvider } from "../session/OssConfigProvider";
import { subscriptionDownload, subscriptionEvents } from "../session/subscriptionEvents";
import { AUTO_LOCATION } from "./connect";
import { ConnectPanel } from "./ConnectPanel";
import { ConnectionModePanel } from "./ConnectionModePanel";
import { SubscriptionProvider, useSubscription } from "./SubscriptionProvider";

const invokeMock = vi.mocked(invoke);
type Reply = (args: Record<string, unknown>) => unknown;
let replies: Record<string, Reply> = {};
let coreRunning = false;

function emit(event: string, payload: unknown) {
  act(() => {
    for (const h of handlers.get(event) ?? []) h({ event, payload });
  });
}

const grouped = {
  countries: [{ code: "JP", name: "Japan" }],
  nodesByCountry: { JP: [{ name: "Tokyo 1", protocol: "vless", server: "t1" }] },
  totalCount: 1,
  protocolStats: [{ protocol: "vless", count: 1 }],
};

beforeEach(() => {
  coreRunning = false;
  replies = {
    get_nodes_grouped_by_country: () => grouped,
    get_core_status: () => ({ running: coreRunning }),
    start_core: () => {
      coreRunning = true;
      return null;
    },
    get_proxy_groups: () => [{ name: "Proxy", type: "Selector", all: ["Tokyo 1"] }],
    get_real_ip: () => ({ ip: "203.0.113.9", country: "Home", countryCode: "CN", city: "", isp: "Home ISP" }),
    get_proxy_ip: () => ({ ip: "198.51.100.1", country: "Japan", countryCode: "JP", city: "", isp: "" }),
    get_proxies: () => ({}),
    test_all_delay: () => ({ results: [{ name: "Tokyo 1", delay: 42 }] }),
  };
  invokeMock.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const reply = replies[cmd];
    return reply ? reply(args ?? {}) : null;
  });
});

afterEach(() => {
  cleanup();
  invokeMock.mockReset();
  handlers.clear();
  sessionStorage.clear();
});

const order = () => invokeMock.mock.calls.map(([cmd]) => cmd);

async function mountDashboard() {
  await act(async () => {
    render(
      <LanguageProvider>
        <OssConfigProvider>
          <ToastProvider>
            <SubscriptionProvider>
              <Dashboard user={{ email: "a@b.c" }} onLogout={() => {}} />
            </SubscriptionProvider>
          </ToastProvider>
        </OssConfigProvider>
      </LanguageProvider>,
    );
  });
}

describe("Dashboard connect flow", () => {
  it("starts the core once nodes exist, then connects and disconnects in order", async () => {
    await mountDashboard();
    await waitFor(() => expect(order()).toContain("reload_config"), { timeout: 3000 });
    const started = order();
    expect(started.indexOf("start_core")).toBeLessThan(started.indexOf("reload_config"));
    expect(screen.getByTestId("real-ip").textContent).toBe("203.0.113.9");

    invokeMock.mockClear();
    await act(async () => fireEvent.click(screen.getByTestId("connect-button")));
    await waitFor(() => expect(screen.getByTestId("dashboard").dataset.state).toBe("connected"));
    expect(order().filter((c) => !["get_proxies", "test_all_delay", "start_traffic_events", "stop_traffic_events"].includes(c))).toEqual([
      "get_core_status",
      "get_proxy_groups",
      "select_proxy",
      "enable_system_proxy",
    ]);
    expect(invokeMock.mock.calls.find(([c]) => c === "select_proxy")?.[1]).toEqual({ group: "Proxy", proxy: "Tokyo 1" });
    await waitFor(() => expect(screen.getByTestId("proxy-ip").textContent).toBe("198.51.100.1"), { timeout: 3000 });
    expect(sessionStorage.getItem("quorvane_ip_cache")).toBeNull();

    invokeMock.mockClear();
    await act(async () => fireEvent.click(screen.getByTestId("disconnect-button")));
    await waitFor(() => expect(screen.getByTestId("dashboard").dataset.state).toBe("disconnected"));
    expect(order()).toContain("disable_system_proxy");
    expect(order()).not.toContain("stop_core");
  });

  it("falls back to disconnected when selection fails, and when the core goes away", async () => {
    coreRunning = true;
    await mountDashboard();
    replies.get_proxy_groups = () => [];
    await act(async () => fireEvent.click(screen.getByTestId("connect-button")));
    await waitFor(() => expect(screen.getByTestId("dashboard").dataset.state).toBe("disconnected"));
    expect(order()).not.toContain("enable_system_proxy");

    replies.get_proxy_groups = () => [{ name: "Proxy", type: "Selector", all: ["Tokyo 1"] }];
    await act(async () => fireEvent.click(screen.getByTestId("connect-button")));
    await waitFor(() => expect(screen.getByTestId("dashboard").dataset.state).toBe("connected"));
    emit("core-status-change", { connected: false, coreRunning: false });
    expect(screen.getByTestId("dashboard").dataset.state).toBe("disconnected");
  });

  it("ignores a second connect while one runs", async () => {
    coreRunning = true;
    await mountDashboard();
    let release!: () => void;
    replies.enable_system_proxy = () => new Promise<null>((resolve) => (release = () => resolve(null)));
    await act(async () => fireEvent.click(screen.getByTestId("connect-button")));
    await waitFor(() => expect(order()).toContain("enable_system_proxy"));
    expect(screen.getByTestId("dashboard").dataset.state).toBe("connecting");
    const selections = order().filter((c) => c === "select_proxy").length;
    emit("core-status-change", { connected: true, coreRunning: true });
    expect(screen.getByTestId("dashboard").dataset.state).toBe("connected");
    await act(async () => release());
    expect(order().filter((c) => c === "select_proxy").length).toBe(selections);
  });
});

describe("SubscriptionProvider", () => {
  it("treats a missing subscription as the empty state and reloads once per emit", async () => {
    replies.get_nodes_grouped_by_country = () => Promise.reject("订阅文件不存在");
    const seen: { error: string | null; hasNodes: boolean }[] = [];
    function Probe() {
      const s = useSubscription();
      seen.push({ error: s.error, hasNodes: s.hasNodes });
      return null;
    }
    await act(async () => {
      render(
        <SubscriptionProvider>
          <Probe />
        </SubscriptionProvider>,
      );
    });
    expect(seen.at(-1)).toEqual({ error: null, hasNodes: false });
    replies.get_nodes_grouped_by_country = () => grouped;
    await act(async () => subscriptionEvents.emit());
    expect(seen.at(-1)).toEqual({ error: null, hasNodes: true });
    expect(order().filter((c) => c === "get_nodes_grouped_by_country")).toHaveLength(2);
  });

  it("asks for no list while the window is hidden, and for one when it is shown again", async () => {
    const setHidden = (hidden: boolean) =>
      act(() => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
        document.dispatchEvent(new Event("visibilitychange"));
      });
    const loads = () => order().filter((c) => c === "get_nodes_grouped_by_country").length;
    try {
      await act(async () => {
        render(
          <SubscriptionProvider>
            <span />
          </SubscriptionProvider>,
        );
      });
      expect(loads()).toBe(1);
      setHidden(true);
      // The user refresh's minute, three times over while hidden.
      for (let i = 0; i < 3; i++) await act(async () => subscriptionEvents.emit());
      expect(loads()).toBe(1);
      await act(async () => setHidden(false));
      expect(loads()).toBe(2);
      // Shown again with nothing asked meanwhile: no load.
      setHidden(true);
      await act(async () => setHidden(false));
      expect(loads()).toBe(2);
      await act(async () => subscriptionEvents.emit());
      expect(loads()).toBe(3);
    } finally {
      setHidden(false);
      delete (document as { hidden?: boolean }).hidden;
    }
  });

  // What a list without nodes shows: nothing decided while the list, the session's download or the user's record
  // has not answered; the shop only when the record says there is no plan.
  it.each([
    ["the user not known yet", null, false, { nodesPending: true, noPlan: false }],
    ["the session's download under way", { plan_id: 1 }, true, { nodesPending: true, noPlan: false }],
    ["a plan, and the download over without nodes", { plan_id: 1 }, false, { nodesPending: false, noPlan: false }],
    ["no plan", { plan_id: null }, false, { nodesPending: false, noPlan: true }],
    ["a plan that has ended", { plan_id: 2, expired_at: 1000 }, false, { nodesPending: false, noPlan: true }],
    ["a plan that runs on", { plan_id: 2, expired_at: 4102444800 }, false, { nodesPending: false, noPlan: false }],
  ])("without a stored subscription: %s", async (_case, user, downloading, expected) => {
    replies.get_nodes_grouped_by_country = () => Promise.reject("订阅文件不存在");
    let finish!: () => void;
    if (downloading) void subscriptionDownload.during(() => new Promise<void>((resolve) => (finish = resolve)));
    const seen: { nodesPending: boolean; noPlan: boolean }[] = [];
    function Probe() {
      const s = useSubscription();
      seen.push({ nodesPending: s.nodesPending, noPlan: s.noPlan });
      return null;
    }
    await act(async () => {
      render(
        <SubscriptionProvider user={user}>
          <Probe />
        </SubscriptionProvider>,
      );
    });
    expect(seen.at(-1)).toEqual(expected);
    // No render ever offered the shop to a user with a plan.
    if (!expected.noPlan) expect(seen.some((s) => s.noPlan)).toBe(false);
    if (downloading) {
      // The download ends with nodes: the list has them, and never said there were none.
      replies.get_nodes_grouped_by_country = () => grouped;
      await act(async () => {
        subscriptionEvents.emit();
        finish();
      });
      expect(seen.at(-1)).toEqual({ nodesPending: false, noPlan: false });
      expect(seen.some((s) => s.noPlan)).toBe(false);
    }
  });

  it("refuses to be used outside a provider", () => {
    function Probe() {
      useSubscription();
      return null;
    }
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useSubscription must be used within a SubscriptionProvider");
  });
});

describe("ConnectionModePanel", () => {
  it("keeps the TUN switch disabled until the event, and changes the mode only when it differs", async () => {
    replies.get_tun_status = () => false;
    replies.get_proxy_mode = () => "Global";
    await act(async () => {
      render(<ConnectionModePanel />);
    });
    const toggle = screen.getByTestId("tun-switch") as HTMLButtonElement;
    expect(toggle.disabled).toBe(false);
    expect(screen.getByTestId("mode-description").textContent).toBe("Routes traffic by the rules");

    await act(async () => fireEvent.click(toggle));
    expect(invokeMock.mock.calls.find(([c]) => c === "toggle_tun_mode")?.[1]).toEqual({ enable: true });
    expect(toggle.disabled).toBe(true);
    emit("tun-status-changed", { enabled: true });
    expect(toggle.disabled).toBe(false);
    expect(toggle.getAttribute("aria-checked")).toBe("true");

    replies.toggle_tun_mode = () => Promise.reject("用户取消了权限提升请求");
    await act(async () => fireEvent.click(toggle));
    expect(toggle.disabled).toBe(false);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    // The failure is said in the page's language, and goes with the next try.
    expect(screen.getByTestId("tun-error").textContent).toBe("The request for administrator rights was cancelled");
    replies.toggle_tun_mode = () => new Promise(() => {});
    await act(async () => fireEvent.click(toggle));
    expect(screen.queryByTestId("tun-error")).toBeNull();

    await act(async () => fireEvent.click(screen.getByTestId("mode-rule")));
    expect(order()).not.toContain("set_proxy_mode");
    await act(async () => fireEvent.click(screen.getByTestId("mode-global")));
    expect(invokeMock.mock.calls.find(([c]) => c === "set_proxy_mode")?.[1]).toEqual({ mode: "global" });
    expect(screen.getByTestId("mode-description").textContent).toBe("All traffic goes through the proxy");
  });
});

describe("ConnectPanel", () => {
  const singapore = { id: "SG", country: "新加坡", flagCode: "SG" };
  const node = { name: "Singapore 01", protocol: "vless", server: "sg1.example" };
  const ip = (country: string, countryCode: string) => ({ ip: "198.51.100.1", country, countryCode, city: "", isp: "" });
  it.each([
    ["a chosen country", singapore, null, "Singapore"],
    ["a chosen country, the proxy's answer in Chinese", singapore, ip("新加坡", "SG"), "Singapore"],
    ["the automatic target, resolved by the proxy's address", AUTO_LOCATION, ip("日本", "JP"), "Japan"],
  ])("names the country in the page's language: %s", async (_case, location, proxyIp, shown) => {
    await act(async () => {
      render(
        <LanguageProvider>
          <ConnectPanel connectionState="connected" activeLocation={location} activeNode={node} proxyIp={proxyIp} onConnect={() => {}} onDisconnect={() => {}} />
        </LanguageProvider>,
      );
    });
    expect(screen.getByTestId("connected-country").textContent).toBe(shown);
    expect(screen.getByTestId("connect-panel").textContent).not.toMatch(/\p{Script=Han}/u);
  });
});

const TAKEN = "Failed to start core: Port 41234 (external-controller) is already in use by another program";

const notice = () => screen.queryByTestId("connect-notice");
const noticeText = () => [screen.getByTestId("connect-notice-title").textContent, screen.getByTestId("connect-notice-text").textContent];
const state = () => screen.getByTestId("dashboard").dataset.state;

describe("the connect card tells what went wrong", () => {
  beforeEach(() => {
    replies.start_core = () => Promise.reject(TAKEN);
    replies.test_all_delay = () => ({ results: [] });
  });
  afterEach(() => localStorage.clear());

  it("says why the core did not start at page open, and again after a Connect that fails the same way", async () => {
    await mountDashboard();
    await waitFor(() => expect(notice()).not.toBeNull());
    expect(notice()!.dataset.kind).toBe("core_start_failed");
    expect(noticeText()).toEqual([
      "The proxy core did not start",
      "Starting the core failed: Port 41234 (external-controller) is already in use by another program",
    ]);

    // Connect takes the old word away while it runs, then says its own.
    let fail!: (text: string) => void;
    replies.start_core = () => new Promise((_, reject) => (fail = reject));
    await act(async () => fireEvent.click(screen.getByTestId("connect-button")));
    expect(state()).toBe("connecting");
    // (The card's face fades out with what it showed.)
    await waitFor(() => expect(notice()).toBeNull());
    await act(async () => fail(TAKEN));
    await waitFor(() => expect(notice()?.dataset.kind).toBe("connect_failed"));
    expect(state()).toBe("disconnected");
    expect(noticeText()).toEqual([
      "Could not connect",
      "Starting the core failed: Port 41234 (external-controller) is already in use by another program",
    ]);

    // The close button takes it away; nothing else does.
    fireEvent.click(within(notice()!).getByRole("button", { name: "Close" }));
    expect(notice()).toBeNull();
  });

  it.each([
    ["enable_system_proxy", "Failed to set system proxy: gsettings exited with 1", "Could not connect", "Setting the system proxy failed: gsettings exited with 1"],
    ["enable_system_proxy", "Port 7890 is not the Mihomo core's listener", "Could not connect", "Port 7890 is not the Mihomo core's listener"],
    ["enable_system_proxy", "Mihomo core is not running", "Could not connect", "The Mihomo core is not running"],
    ["get_proxy_groups", "a text the page does not know", "Could not connect", "a text the page does not know"],
  ])("a failing %s says %j on the card", async (command, failure, title, text) => {
    coreRunning = true;
    replies[command] = () => Promise.reject(failure);
    await mountDashboard();
    await act(async () => fireEvent.click(screen.getByTestId("connect-button")));
    await waitFor(() => expect(notice()).not.toBeNull());
    expect(state()).toBe("disconnected");
    expect(noticeText()).toEqual([title, text]);
  });

  it("says it in the page's language, the port kept", async () => {
    localStorage.setItem(LANGUAGE_KEY, "zh-CN");
    await mountDashboard();
    await waitFor(() => expect(notice()).not.toBeNull());
    expect(noticeText()).toEqual(["代理核心未能启动", "核心启动失败: 端口 41234（external-controller）已被其他程序占用"]);
  });

  it("keeps the word of a core that stopped by itself until the next connect, and a failed disconnect says so", async () => {
    coreRunning = true;
    await mountDashboard();
    await act(async () => fireEvent.click(screen.getByTestId("connect-button")));
    await waitFor(() => expect(state()).toBe("connected"));
    emit("core-status-change", { connected: false, coreRunning: false });
    expect(state()).toBe("disconnected");
    await waitFor(() => expect(notice()?.dataset.kind).toBe("core_exited"));
    expect(noticeText()).toEqual(["Disconnected: the proxy core stopped", "Your system proxy settings were put back. Connect again to continue."]);
    // Neither a later status report nor the time a toast would last takes it away.
    emit("core-status-change", { connected: false, coreRunning: false });
    vi.useFakeTimers();
    act(() => vi.advanceTimersByTime(60000));
    vi.useRealTimers();
    expect(notice()).not.toBeNull();
    // The card shows it alone: no toast over the card it is on.
    expect(screen.queryAllByText("Disconnected: the proxy core stopped")).toHaveLength(1);

    await act(async () => fireEvent.click(screen.getByTestId("connect-button")));
    await waitFor(() => expect(state()).toBe("connected"));
    await waitFor(() => expect(notice()).toBeNull());
    replies.disable_system_proxy = () => Promise.reject("Failed to clear system proxy: kwriteconfig5 exited with 2");
    await act(async () => fireEvent.click(screen.getByTestId("disconnect-button")));
    await waitFor(() => expect(notice()?.dataset.kind).toBe("disconnect_failed"));
    expect(noticeText()).toEqual(["Could not disconnect", "Clearing the system proxy failed: kwriteconfig5 exited with 2"]);
  });

  it("leaves out the failure of a start at page open that a connect has overtaken", async () => {
    let failReload!: (text: string) => void;
    replies.start_core = () => {
      coreRunning = true;
      return null;
    };
    replies.reload_config = () => new Promise((_, reject) => (failReload = reject));
    await mountDashboard();
    await waitFor(() => expect(order()).toContain("reload_config"));
    replies.reload_config = () => null;
    await act(async () => fireEvent.click(screen.getByTestId("connect-button")));
    await waitFor(() => expect(state()).toBe("connected"));
    await act(async () => failReload("connection failed: Couldn't connect to server"));
    // Back on the disconnected face, the card has nothing to tell.
    const disconnect = await screen.findByTestId("disconnect-button");
    await act(async () => fireEvent.click(disconnect));
    await waitFor(() => expect(screen.queryByTestId("connect-button")).not.toBeNull());
    expect(notice()).toBeNull();
  });

  it("comes as a toast too while a panel covers the card", async () => {
    coreRunning = true;
    await mountDashboard();
    await act(async () => fireEvent.click(screen.getByTestId("connect-button")));
    await waitFor(() => expect(state()).toBe("connected"));
    await act(async () => fireEvent.click(screen.getByTestId("menu-rules")));
    emit("core-status-change", { connected: false, coreRunning: false });
    // Once on the card under the panel (once its connected face has gone), once in the toast over it.
    await waitFor(() => expect(screen.getAllByText("Disconnected: the proxy core stopped")).toHaveLength(2));
  });
});
