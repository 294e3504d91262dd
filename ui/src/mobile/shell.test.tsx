import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  platform: () => "android",
  listen: vi.fn(() => () => {}),
}));
vi.mock("../dashboard/MapVisualization", () => ({ default: () => <div data-testid="world-map" /> }));

import { invoke } from "../bridge";
import { LanguageProvider } from "../i18n/LanguageProvider";
import MobileApp from "../MobileApp";

const invokeMock = vi.mocked(invoke);
let replies: Record<string, (args: Record<string, unknown>) => unknown> = {};
const CONFIG = "mixed-port: 7890\n" + "x".repeat(120);

const grouped = {
  countries: [{ code: "JP", name: "Japan" }],
  nodesByCountry: { JP: [{ name: "Tokyo 1", protocol: "vless", server: "t1" }] },
  totalCount: 1,
  protocolStats: [],
};

function base(platformType: string) {
  let running = false;
  return {
    has_credentials: () => true,
    init_oss_config: () => ({ bestApi: "x" }),
    get_user_info: () => ({ email: "a@b.c", uuid: "u1" }),
    fetch_and_save_subscription: () => ({ email: "a@b.c", uuid: "u1" }),
    get_nodes_grouped_by_country: () => grouped,
    get_proxy_mode: () => "rule",
    test_all_delay: () => ({ results: [] }),
    get_real_ip: () => ({ ip: "203.0.113.9", country: "Home", countryCode: "CN", city: "", isp: "" }),
    get_proxy_ip: () => ({ ip: "198.51.100.1", country: "Japan", countryCode: "jp", city: "Tokyo", isp: "" }),
    "plugin:vpn|getPlatformInfo": () => ({ platformType }),
    "plugin:vpn|initCore": () => ({ success: true }),
    "plugin:vpn|setConfig": () => ({ success: true }),
    "plugin:vpn|startVpn": () => ({ success: true }),
    "plugin:vpn|getVpnStatus": () => ({ running: false, status: "connecting" }),
    get_config_content: () => CONFIG,
    get_core_status: () => ({ running }),
    start_core: () => {
      running = true;
      return null;
    },
    get_proxy_groups: () => [{ name: "Proxy", type: "Selector", all: ["Tokyo 1"] }],
  } as Record<string, (args: Record<string, unknown>) => unknown>;
}

beforeEach(() => {
  sessionStorage.clear();
  invokeMock.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const reply = replies[cmd];
    return reply ? reply(args ?? {}) : null;
  });
});

afterEach(() => {
  cleanup();
  invokeMock.mockReset();
});

const names = () => invokeMock.mock.calls.map(([c]) => c);
const callsOf = (cmd: string) => invokeMock.mock.calls.filter(([c]) => c === cmd);

async function startAndConnectJapan() {
  render(
    <LanguageProvider>
      <MobileApp />
    </LanguageProvider>,
  );
  fireEvent.click(await screen.findByTestId("tab-countries"));
  fireEvent.click((await screen.findAllByTestId("country-connect"))[0]);
}

describe("mobile shell", () => {
  it("on iOS skips the configuration push, connects through the core and system proxy, and clears it on disconnect", async () => {
    replies = base("ios");
    await startAndConnectJapan();
    await waitFor(() => expect(callsOf("enable_system_proxy")).toHaveLength(1));
    expect(names()).toEqual(expect.arrayContaining(["get_core_status", "start_core", "reload_config", "select_proxy"]));
    expect(callsOf("select_proxy")[0][1]).toEqual({ group: "Proxy", proxy: "Tokyo 1" });
    expect(callsOf("plugin:vpn|setConfig")).toHaveLength(0);
    expect(callsOf("get_config_content")).toHaveLength(0);
    await waitFor(() => expect(screen.getByText("Disconnect")).toBeTruthy());
    fireEvent.click(screen.getByText("Disconnect"));
    await waitFor(() => expect(callsOf("disable_system_proxy")).toHaveLength(1));
    expect(callsOf("plugin:vpn|stopVpn")).toHaveLength(0);
  });

  it("on Android pushes the configuration once, starts the tunnel with the node, and stops it on disconnect", async () => {
    replies = base("android");
    await startAndConnectJapan();
    await waitFor(() => expect(callsOf("plugin:vpn|startVpn")).toHaveLength(1), { timeout: 4000 });
    expect(callsOf("plugin:vpn|setConfig")).toEqual([["plugin:vpn|setConfig", { content: CONFIG }]]);
    expect(callsOf("plugin:vpn|startVpn")[0][1]).toEqual({ nodeName: "Tokyo 1", configContent: CONFIG });
    // A status of "connecting" 1.5 s after the start counts as success.
    await waitFor(() => expect(screen.getByText("Disconnect")).toBeTruthy(), { timeout: 4000 });
    expect(callsOf("enable_system_proxy")).toHaveLength(0);
    await waitFor(() => expect(callsOf("wait_api_ready").map((c) => c[1])).toEqual([{ timeoutMs: 5000 }]), { timeout: 4000 });
    fireEvent.click(screen.getByText("Disconnect"));
    await waitFor(() => expect(callsOf("plugin:vpn|stopVpn")).toHaveLength(1));
    expect(callsOf("disable_system_proxy")).toHaveLength(0);
  });

  it("on Android a configuration of 99 characters skips the push and fails the connect", async () => {
    replies = { ...base("android"), get_config_content: () => "y".repeat(99) };
    await startAndConnectJapan();
    await waitFor(() => expect(callsOf("get_config_content").length).toBeGreaterThanOrEqual(2));
    await waitFor(() => {
      expect(screen.queryByText("Cancel")).toBeNull();
      expect(screen.getByText("Quick Connect", { exact: false })).toBeTruthy();
    });
    expect(callsOf("plugin:vpn|setConfig")).toHaveLength(0);
    expect(callsOf("plugin:vpn|startVpn")).toHaveLength(0);
  });
});
