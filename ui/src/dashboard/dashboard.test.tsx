import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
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
import { OssConfigProvider } from "../session/OssConfigProvider";
import { subscriptionEvents } from "../session/subscriptionEvents";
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
    // The failure is said, and goes with the next try.
    expect(screen.getByTestId("tun-error").textContent).toBe("用户取消了权限提升请求");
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
