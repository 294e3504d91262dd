import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Handler = (e: { event: string; payload: unknown }) => void;
const handlers = new Map<string, Set<Handler>>();
let platformName = "linux";

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  platform: () => platformName,
  listen: vi.fn((event: string, handler: Handler) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => handlers.get(event)!.delete(handler);
  }),
}));
vi.mock("../dashboard/MapVisualization", () => ({ default: () => <div data-testid="world-map" /> }));

import { invoke } from "../bridge";
import { SubscriptionProvider } from "../dashboard/SubscriptionProvider";
import { ToastProvider } from "../feedback/Toast";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { OssConfigProvider } from "../session/OssConfigProvider";
import { AdvancedSettingsPanel } from "./AdvancedSettingsPanel";
import { ConnectionDetailsPanel } from "./ConnectionDetailsPanel";
import { SAMPLE_COUNT, formatDuration, formatSpeed, initialSamples, maskLocalIp, pushSpeedSample } from "./details";
import { MobileHome } from "./MobileHome";

const invokeMock = vi.mocked(invoke);
let replies: Record<string, (args: Record<string, unknown>) => unknown> = {};

const grouped = {
  countries: [{ code: "JP", name: "Japan" }],
  nodesByCountry: { JP: [{ name: "Tokyo 1", protocol: "vless", server: "t1" }] },
  totalCount: 1,
  protocolStats: [],
};

beforeEach(() => {
  platformName = "linux";
  replies = {
    get_nodes_grouped_by_country: () => grouped,
    get_proxy_mode: () => "rule",
    test_all_delay: () => ({ results: [] }),
    export_diagnostic_logs: () => "/home/u/Downloads/diag.zip",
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
  vi.useRealTimers();
});

const calls = (cmd: string) => invokeMock.mock.calls.filter(([c]) => c === cmd);
const emit = (event: string, payload: unknown) =>
  act(() => {
    for (const h of handlers.get(event) ?? []) h({ event, payload });
  });

describe("detail texts", () => {
  it("formats speeds, durations and the masked local address", () => {
    expect([0, 1023, 1024, 1048575, 1048576, 5.4 * 1048576].map(formatSpeed)).toEqual([
      "0 B/s",
      "1023 B/s",
      "1.0 kB/s",
      "1024.0 kB/s",
      "1.0 MB/s",
      "5.4 MB/s",
    ]);
    const en: Record<string, string> = { hours: "h", minutes: "m", seconds: "s" };
    const zh: Record<string, string> = { hours: "小时", minutes: "分", seconds: "秒" };
    expect(formatDuration(3725, (k) => en[k])).toBe("1 h 2 m");
    expect(formatDuration(3725, (k) => zh[k])).toBe("1 小时 2 分");
    expect(formatDuration(125, (k) => en[k])).toBe("2 m 5 s");
    expect(formatDuration(59, (k) => en[k])).toBe("0 m 59 s");
    expect(maskLocalIp("203.0.113.9")).toBe("203.0.**.***");
    expect(maskLocalIp("2001:db8::1")).toBe("2001:db8::1");
    expect(maskLocalIp(null)).toBe("...");
  });

  it("keeps exactly 60 samples, newest last, in KiB/s", () => {
    let samples = initialSamples();
    expect(samples.map((s) => s.time)).toEqual(Array.from({ length: 60 }, (_, i) => i));
    samples = pushSpeedSample(samples, 1000, 2048, 4096);
    expect(samples).toHaveLength(SAMPLE_COUNT);
    expect(samples[0].time).toBe(1);
    expect(samples[59]).toEqual({ time: 1000, upload: 2, download: 4 });
  });
});

describe("ConnectionDetailsPanel", () => {
  it("starts the traffic emitter, follows its events while open and ignores them after closing", async () => {
    const { unmount } = render(
      <LanguageProvider>
        <ConnectionDetailsPanel
          onClose={() => {}}
          connectionTime={125}
          realIp={{ ip: "203.0.113.9", country: "Home", countryCode: "CN", city: "", isp: "" }}
          proxyIp={null}
          activeLocation={{ id: "auto", country: "Auto", flagCode: "⚡" }}
          activeNode={null}
          isConnected
        />
      </LanguageProvider>,
    );
    await waitFor(() => expect(handlers.get("traffic-update")?.size).toBe(1));
    expect(calls("start_traffic_events")).toHaveLength(1);
    emit("traffic-update", { upload_speed: 1024, download_speed: 2 * 1048576 });
    expect(screen.getByTestId("details-download").textContent).toBe("2.0 MB/s");
    expect(screen.getByTestId("details-upload").textContent).toBe("1.0 kB/s");
    expect(screen.getByTestId("details-local-ip").textContent).toBe("203.0.**.***");
    expect(screen.getByTestId("details-vpn-ip").textContent).toBe("Fetching...");
    expect(screen.getByText("2 m 5 s")).toBeTruthy();
    // With no proxy city the city row shows the target's id.
    expect(screen.getByText("auto")).toBeTruthy();
    unmount();
    expect(handlers.get("traffic-update")?.size).toBe(0);
    expect(calls("stop_traffic_events")).toHaveLength(0);
  });
});

function renderAdvanced() {
  return render(
    <LanguageProvider>
      <AdvancedSettingsPanel onClose={() => {}} />
    </LanguageProvider>,
  );
}

describe("AdvancedSettingsPanel export", () => {
  const table: { platform: string; reveal: [string, Record<string, unknown>][] }[] = [
    { platform: "linux", reveal: [["plugin:opener|reveal_item_in_dir", { path: "/home/u/Downloads/diag.zip" }]] },
    { platform: "android", reveal: [["plugin:vpn|openFileInExplorer", { path: "/home/u/Downloads/diag.zip" }]] },
    { platform: "ios", reveal: [] },
  ];
  for (const row of table) {
    it(`writes the archive and reveals it as ${row.platform} does`, async () => {
      platformName = row.platform;
      renderAdvanced();
      fireEvent.click(screen.getByTestId("export-logs"));
      await waitFor(() => expect(screen.getByTestId("export-title").textContent).toBe("Export successful"));
      const reveals = invokeMock.mock.calls.filter(([c]) => c.includes("reveal_item_in_dir") || c.includes("openFileInExplorer"));
      expect(reveals).toEqual(row.reveal);
      await waitFor(() => expect(screen.getByTestId("export-title").textContent).toBe("Export Logs"), { timeout: 4500 });
    });
  }

  it("shows no success when the archive cannot be written or revealed", async () => {
    for (const failing of ["export_diagnostic_logs", "plugin:opener|reveal_item_in_dir"]) {
      replies[failing] = () => Promise.reject("disk full");
      const { unmount } = renderAdvanced();
      const button = screen.getByTestId("export-logs") as HTMLButtonElement;
      fireEvent.click(button);
      await waitFor(() => expect(button.disabled).toBe(false));
      expect(screen.getByTestId("export-title").textContent).toBe("Export Logs");
      unmount();
      delete replies[failing];
    }
  });
});

function renderHome(props: Partial<Parameters<typeof MobileHome>[0]> = {}) {
  const handlersOut = { onConnect: vi.fn(), onDisconnect: vi.fn(), onLogout: vi.fn(), onViewChange: vi.fn() };
  // The providers the home's parents give it: the remote configuration and the toasts.
  render(
    <LanguageProvider>
      <OssConfigProvider>
        <ToastProvider>
          <SubscriptionProvider>
            <MobileHome
              user={{ email: "a@b.c", uuid: "u1", transfer_enable: 1e10, upload_traffic: 0, download_traffic: 0 }}
              connectionState="disconnected"
              activeLocation={null}
              activeNode={null}
              {...handlersOut}
              {...props}
            />
          </SubscriptionProvider>
        </ToastProvider>
      </OssConfigProvider>
    </LanguageProvider>,
  );
  return handlersOut;
}

const tabIs = (tab: string) => waitFor(() => expect(screen.getByTestId("mobile-home").dataset.tab).toBe(tab));

describe("MobileHome", () => {
  it("connects a chosen server, goes home, and quick-connects to the pending choice", async () => {
    const h = renderHome();
    fireEvent.click(screen.getByTestId("tab-countries"));
    fireEvent.click((await screen.findAllByTestId("country-connect"))[0]);
    const japan = { id: "JP", country: "Japan", flagCode: "JP" };
    expect(h.onConnect).toHaveBeenLastCalledWith(japan, grouped.nodesByCountry.JP[0]);
    await tabIs("home");
    fireEvent.click(await screen.findByText("Quick Connect", { exact: false }));
    expect(h.onConnect).toHaveBeenLastCalledWith(japan, grouped.nodesByCountry.JP[0]);
  });

  it("choosing the fastest server returns home without connecting; quick connect then goes automatic", async () => {
    const h = renderHome({ activeLocation: { id: "JP", country: "Japan", flagCode: "JP" } });
    fireEvent.click(screen.getByTestId("tab-countries"));
    fireEvent.click(await screen.findByTestId("fastest-card"));
    await tabIs("home");
    expect(h.onConnect).not.toHaveBeenCalled();
    fireEvent.click(await screen.findByText("Quick Connect", { exact: false }));
    expect(h.onConnect).toHaveBeenLastCalledWith(undefined, undefined);
  });

  it("opens account overlays, hands other targets to the parent, and keeps the support panel mounted", async () => {
    const h = renderHome();
    fireEvent.click(screen.getByTestId("tab-settings"));
    fireEvent.click(await screen.findByText("Advanced settings"));
    expect(await screen.findByTestId("advanced-settings")).toBeTruthy();
    fireEvent.click(screen.getByTestId("advanced-back"));
    await waitFor(() => expect(screen.queryByTestId("advanced-settings")).toBeNull());
    fireEvent.click(screen.getByTestId("account-support"));
    expect(await screen.findByTestId("support-panel")).toBeTruthy();
    expect(h.onViewChange).not.toHaveBeenCalled();
  });

  it("opens the connection details from the usage card", async () => {
    renderHome();
    fireEvent.click(await screen.findByTestId("usage-card"));
    expect(await screen.findByTestId("connection-details")).toBeTruthy();
    fireEvent.click(screen.getByTestId("details-back"));
    await waitFor(() => expect(screen.queryByTestId("connection-details")).toBeNull());
  });
});
