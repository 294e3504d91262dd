import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  platform: () => "linux",
  listen: vi.fn(() => () => {}),
}));

import { invoke } from "../bridge";
import { SubscriptionProvider } from "../dashboard/SubscriptionProvider";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { delayCache } from "./delayCache";
import { MobileNodeList } from "./MobileNodeList";
import { MobileTabBar, indicatorLeft } from "./MobileTabBar";
import { searchCountries } from "./nodeSearch";
import { pullDistance, statusAfterMove } from "./pullGesture";
import { PullToRefresh } from "./PullToRefresh";

const invokeMock = vi.mocked(invoke);
let replies: Record<string, (args: Record<string, unknown>) => unknown> = {};

const grouped = {
  countries: [
    { code: "JP", name: "Japan" },
    { code: "US", name: "United States" },
  ],
  nodesByCountry: {
    JP: [
      { name: "Tokyo 1", protocol: "vless", server: "t1" },
      { name: "Osaka 2", protocol: "trojan", server: "o2" },
    ],
    US: [{ name: "Dallas", protocol: "ss", server: "d" }],
  },
  totalCount: 3,
  protocolStats: [],
};

beforeEach(() => {
  delayCache.clearCache();
  replies = {
    get_nodes_grouped_by_country: () => grouped,
    get_proxy_mode: () => "rule",
    test_all_delay: () => ({ results: [{ name: "Tokyo 1", delay: 42 }, { name: "Osaka 2", delay: -1 }, { name: "Dallas", delay: -1 }] }),
    fetch_and_save_subscription: () => ({}),
  };
  invokeMock.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const reply = replies[cmd];
    return reply ? reply(args ?? {}) : null;
  });
});

afterEach(() => {
  cleanup();
  invokeMock.mockReset();
  vi.useRealTimers();
});

const calls = (cmd: string) => invokeMock.mock.calls.filter(([c]) => c === cmd);

describe("MobileTabBar", () => {
  it("places the indicator over the active item and reports taps", () => {
    expect([0, 1, 2, 3].map(indicatorLeft)).toEqual([
      "calc(12.5% - 24px)",
      "calc(37.5% - 24px)",
      "calc(62.5% - 24px)",
      "calc(87.5% - 24px)",
    ]);
    const onTabChange = vi.fn();
    render(
      <LanguageProvider>
        <MobileTabBar activeTab="shop" onTabChange={onTabChange} />
      </LanguageProvider>,
    );
    const labels = ["home", "countries", "shop", "settings"].map((id) => screen.getByTestId(`tab-${id}`).textContent);
    expect(labels).toEqual(["Home", "Nodes", "Shop", "Settings"]);
    expect(screen.getByTestId("tab-shop").getAttribute("aria-current")).toBe("page");
    fireEvent.click(screen.getByTestId("tab-countries"));
    expect(onTabChange).toHaveBeenCalledWith("countries");
  });
});

describe("pull gesture", () => {
  it("halves the drag and stops at one and a half thresholds", () => {
    const table: [number, number][] = [
      [150, 75],
      [400, 120],
      [140, 70],
      [160, 80],
    ];
    for (const [drag, pull] of table) expect(pullDistance(drag, 80)).toBe(pull);
    expect(statusAfterMove("pulling", 80, 80)).toBe("ready");
    expect(statusAfterMove("pulling", 79, 80)).toBe("pulling");
    expect(statusAfterMove("ready", 79, 80)).toBe("pulling");
    expect(statusAfterMove("ready", 120, 80)).toBe("ready");
  });
});

function pull(box: HTMLElement, to: number) {
  fireEvent.touchStart(box, { touches: [{ clientY: 100 }] });
  fireEvent.touchMove(box, { touches: [{ clientY: 100 + to }] });
  fireEvent.touchEnd(box, { touches: [] });
}

describe("PullToRefresh", () => {
  const scrollBox = () => screen.getByTestId("pull-to-refresh").firstElementChild as HTMLElement;

  it("refreshes after a pull past the threshold, shows success, then returns to idle", async () => {
    let finish: () => void = () => {};
    const onRefresh = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(
      <PullToRefresh onRefresh={onRefresh}>
        <p>content</p>
      </PullToRefresh>,
    );
    const box = scrollBox();
    fireEvent.touchStart(box, { touches: [{ clientY: 100 }] });
    fireEvent.touchMove(box, { touches: [{ clientY: 260 }] });
    expect(screen.getByTestId("pull-label").textContent).toBe("Release to refresh");
    fireEvent.touchEnd(box, { touches: [] });
    expect(onRefresh).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("pull-label").textContent).toBe("Refreshing...");
    await act(async () => finish());
    expect(screen.getByTestId("pull-label").textContent).toBe("Refreshed");
    await waitFor(() => expect(screen.getByTestId("pull-to-refresh").dataset.status).toBe("idle"));
  });

  it("does not refresh after an early release, while disabled, or show success after a failure", async () => {
    const onRefresh = vi.fn(async () => {
      throw new Error("offline");
    });
    const { rerender } = render(<PullToRefresh onRefresh={onRefresh} />);
    pull(scrollBox(), 140);
    expect(onRefresh).not.toHaveBeenCalled();
    expect(screen.getByTestId("pull-to-refresh").dataset.status).toBe("idle");
    rerender(<PullToRefresh onRefresh={onRefresh} disabled />);
    pull(scrollBox(), 300);
    expect(onRefresh).not.toHaveBeenCalled();
    rerender(<PullToRefresh onRefresh={onRefresh} />);
    await act(async () => pull(scrollBox(), 300));
    expect(onRefresh).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("pull-to-refresh").dataset.status).toBe("idle");
  });
});

describe("node search", () => {
  it("keeps whole countries matched by name, code or one node name", () => {
    const names = (q: string) => searchCountries(grouped, q).map((m) => `${m.country.code}:${m.nodes.length}`);
    expect(names("")).toEqual(["JP:2", "US:1"]);
    expect(names("us")).toEqual(["US:1"]);
    expect(names("osaka")).toEqual(["JP:2"]);
    expect(names("STATES")).toEqual(["US:1"]);
    expect(names("nowhere")).toEqual([]);
  });
});

function renderList(props: Partial<Parameters<typeof MobileNodeList>[0]> = {}) {
  const onConnect = vi.fn();
  render(
    <LanguageProvider>
      <SubscriptionProvider>
        <MobileNodeList onConnect={onConnect} {...props} />
      </SubscriptionProvider>
    </LanguageProvider>,
  );
  return onConnect;
}

describe("MobileNodeList", () => {
  it("lists countries, tests delays once, and connects a country with its first node or a chosen node", async () => {
    const onConnect = renderList();
    await screen.findAllByTestId("country-card");
    expect(screen.getByTestId("fastest-card").textContent).toContain("3 nodes");
    await waitFor(() => expect(calls("test_all_delay")).toHaveLength(1));
    const japan = screen.getAllByTestId("country-card")[0];
    await waitFor(() => expect(within(japan).getByTestId("country-delay").textContent).toBe("42ms"));
    expect(within(screen.getAllByTestId("country-card")[1]).queryByTestId("country-delay")).toBeNull();

    fireEvent.click(within(japan).getByTestId("country-connect"));
    expect(onConnect).toHaveBeenLastCalledWith({ id: "JP", country: "Japan", flagCode: "JP" }, grouped.nodesByCountry.JP[0]);
    expect(within(japan).queryAllByTestId("mobile-node-row")).toHaveLength(0);

    fireEvent.click(within(japan).getByTestId("country-head"));
    const rows = within(japan).getAllByTestId("mobile-node-row");
    expect(rows.map((r) => within(r).queryByTestId("node-delay")?.textContent)).toEqual(["42ms", "Timeout"]);
    fireEvent.click(rows[1]);
    expect(onConnect).toHaveBeenLastCalledWith({ id: "JP", country: "Japan", flagCode: "JP" }, grouped.nodesByCountry.JP[1]);
  });

  it("hides the fastest card while searching and hands the fastest choice to the parent", async () => {
    const onSelectFastest = vi.fn();
    const onConnect = renderList({ onSelectFastest });
    fireEvent.click(await screen.findByTestId("fastest-card"));
    expect(onSelectFastest).toHaveBeenCalledTimes(1);
    expect(onConnect).not.toHaveBeenCalled();
    fireEvent.change(screen.getByTestId("node-search"), { target: { value: "dallas" } });
    expect(screen.queryByTestId("fastest-card")).toBeNull();
    expect(screen.getAllByTestId("country-card").map((c) => c.dataset.code)).toEqual(["US"]);
    fireEvent.change(screen.getByTestId("node-search"), { target: { value: "zz" } });
    expect(screen.getByTestId("no-servers").textContent).toContain("No servers found");
  });

  it("without a fastest handler connects to the first country; a valid cache starts no test", async () => {
    await delayCache.testAllDelays(true);
    invokeMock.mockClear();
    const onConnect = renderList();
    fireEvent.click(await screen.findByTestId("fastest-card"));
    expect(onConnect).toHaveBeenCalledWith({ id: "JP", country: "Japan", flagCode: "JP" }, grouped.nodesByCountry.JP[0]);
    await new Promise((resolve) => setTimeout(resolve, 700));
    expect(calls("test_all_delay")).toHaveLength(0);
  });

  it("switches the proxy mode through the mode tabs", async () => {
    renderList();
    await screen.findAllByTestId("country-card");
    fireEvent.click(screen.getByTestId("mode-global"));
    await waitFor(() => expect(screen.getByTestId("mode-global").getAttribute("aria-selected")).toBe("true"));
    expect(calls("set_proxy_mode")).toEqual([["set_proxy_mode", { mode: "global" }]]);
  });
});
