import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), platform: () => "android", listen: vi.fn(() => () => {}) }));

import { invoke } from "../bridge";
import { MIN_CONFIG_LENGTH, locationFromProxyIp, startVpn } from "./mobileConnect";

const invokeMock = vi.mocked(invoke);
const CONFIG = "x".repeat(MIN_CONFIG_LENGTH);
const ip = (countryCode: string, country = "") => ({ ip: "198.51.100.1", country, countryCode, city: "", isp: "" });

afterEach(() => {
  invokeMock.mockReset();
  vi.useRealTimers();
});

describe("the target the proxy address reports", () => {
  it.each([
    ["no record", null, null, null],
    ["no country code", ip(""), null, null],
    ["a new country", ip("jp", "Japan"), null, { id: "JP", country: "Japan", flagCode: "JP" }],
    ["a country without a name", ip("de"), { id: "auto", country: "Auto", flagCode: "⚡" }, { id: "DE", country: "DE", flagCode: "DE" }],
    ["the country already shown, in other case", ip("JP", "Japan"), { id: "jp", country: "Japan", flagCode: "jp" }, null],
  ])("%s", (_, record, current, expected) => {
    expect(locationFromProxyIp(record, current)).toEqual(expected);
  });
});

describe("starting the tunnel", () => {
  type Replies = Record<string, () => unknown>;
  const base: Replies = {
    get_config_content: () => CONFIG,
    "plugin:vpn|startVpn": () => ({ success: true }),
    "plugin:vpn|getVpnStatus": () => ({ running: true }),
  };
  it.each<[string, Replies, string]>([
    ["a running tunnel", {}, "started"],
    ["a tunnel still coming up", { "plugin:vpn|getVpnStatus": () => ({ running: false, status: "connecting" }) }, "started"],
    ["a stopped tunnel", { "plugin:vpn|getVpnStatus": () => ({ running: false, status: "stopped" }) }, "VPN did not start"],
    ["no status", { "plugin:vpn|getVpnStatus": () => null }, "VPN did not start"],
    ["a refused start with a reason", { "plugin:vpn|startVpn": () => ({ success: false, message: "denied" }) }, "denied"],
    ["a refused start without one", { "plugin:vpn|startVpn": () => ({ success: false }) }, "startVpn failed"],
    ["a configuration one character short", { get_config_content: () => CONFIG.slice(1) }, "configuration missing"],
  ])("%s", async (_, overrides, outcome) => {
    vi.useFakeTimers();
    const replies = { ...base, ...overrides };
    invokeMock.mockImplementation(async (cmd: string) => replies[cmd]?.() ?? null);
    const result = startVpn({ name: "Tokyo 1", protocol: "vless", server: "t1" }).then(
      () => "started",
      (failure: Error) => failure.message,
    );
    await vi.advanceTimersByTimeAsync(1500);
    expect(await result).toBe(outcome);
  });

  it("fetches the subscription when no configuration is stored yet, then reads it again", async () => {
    vi.useFakeTimers();
    let stored = false;
    const calls: string[] = [];
    invokeMock.mockImplementation(async (cmd: string) => {
      calls.push(cmd);
      if (cmd === "get_config_content") {
        if (!stored) throw "no configuration";
        return CONFIG;
      }
      if (cmd === "fetch_and_save_subscription") stored = true;
      return cmd === "plugin:vpn|getVpnStatus" ? { running: true } : null;
    });
    const result = startVpn();
    await vi.advanceTimersByTimeAsync(1500);
    await result;
    expect(calls).toEqual(["get_config_content", "fetch_and_save_subscription", "get_config_content", "plugin:vpn|startVpn", "plugin:vpn|getVpnStatus"]);
    expect(invokeMock.mock.calls[3][1]).toEqual({ configContent: CONFIG });
  });
});
