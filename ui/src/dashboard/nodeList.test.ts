import { describe, expect, it, vi } from "vitest";
import { bestNodes, countryDelayTone, fastestNode, filterCountries, nodeDelayTone, prepareSearch, summariseDelays, type GroupedNodes } from "./nodeList";

const node = (name: string, protocol: string, server = `${name}.example.net`) => ({ name, protocol, server });

const grouped: GroupedNodes = {
  countries: [
    { code: "JP", name: "Japan" },
    { code: "US", name: "United States" },
    { code: "SG", name: "Singapore" },
  ],
  nodesByCountry: {
    JP: [node("Tokyo 1", "vless"), node("Osaka", "trojan", "edge.osaka.jp")],
    US: [node("LA", "ss"), node("NY", "vless")],
    SG: [node("SG 1", "ss")],
  },
  totalCount: 5,
  protocolStats: [
    { protocol: "vless", count: 2 },
    { protocol: "ss", count: 2 },
  ],
};

const names = (list: ReturnType<typeof filterCountries>) => list.map((c) => [c.country.code, c.nodes.map((n) => n.name)]);

describe("delays", () => {
  it("finds the fastest delay", () => {
    expect(fastestNode(grouped, {})).toBeNull();
    expect(fastestNode(null, { LA: 10 })).toBeNull();
    expect(fastestNode(grouped, { LA: -1, NY: -1 })).toEqual({ delay: -1 });
    expect(fastestNode(grouped, { LA: 300, NY: -1, Osaka: 120 })).toEqual({
      country: grouped.countries[0],
      node: grouped.nodesByCountry.JP[1],
      delay: 120,
    });
  });

  it("counts only the listed nodes, not the core's outbounds and groups", () => {
    const report = { DIRECT: 1, REJECT: 2, GLOBAL: 3, Proxy: 4, "Tokyo 1": 80, NY: 60 };
    expect(fastestNode(grouped, report)).toMatchObject({ node: grouped.nodesByCountry.US[1], delay: 60 });
    expect(fastestNode(grouped, { DIRECT: 1, Proxy: 4 })).toBeNull();
  });

  it("picks the best node per country over all its nodes, first on a tie", () => {
    const best = bestNodes(grouped, { "Tokyo 1": 80, Osaka: 40, LA: 90, NY: 90, "SG 1": -1 });
    expect(best.get("JP")).toEqual({ node: grouped.nodesByCountry.JP[1], delay: 40 });
    expect(best.get("US")).toEqual({ node: grouped.nodesByCountry.US[0], delay: 90 });
    expect(best.get("SG")).toEqual({ node: grouped.nodesByCountry.SG[0], delay: undefined, timedOut: true });
  });

  it.each([
    ["its only node timed out", { "SG 1": -1 }, "SG", true],
    ["every node failed", { LA: -1, NY: 0 }, "US", true],
    ["one node has no result yet", { LA: -1 }, "US", false],
    ["one node answered", { LA: -1, NY: 90 }, "US", false],
    ["nothing tested", {}, "JP", false],
  ])("marks a country timed out when %s", (_case, report, code, timedOut) => {
    expect(bestNodes(grouped, report).get(code)?.timedOut ?? false).toBe(timedOut);
  });

  it("gives the best per country and the fastest of one report together", () => {
    const report = { "Tokyo 1": 80, Osaka: 40, LA: 40, NY: 90, "SG 1": -1, DIRECT: 1 };
    const { best, fastest } = summariseDelays(grouped, report);
    expect(best).toEqual(bestNodes(grouped, report));
    // The first of two equal delays in list order.
    expect(fastest).toEqual({ country: grouped.countries[0], node: grouped.nodesByCountry.JP[1], delay: 40 });
    expect(summariseDelays(null, report)).toEqual({ best: new Map(), fastest: null });
  });

  it("colours delays", () => {
    expect([-1, 99, 100, 299, 300, 499, 500].map(nodeDelayTone)).toEqual([
      "destructive", "accent", "primary", "primary", "warning", "warning", "destructive",
    ]);
    expect([199, 200, 499, 500].map(countryDelayTone)).toEqual(["accent", "primary", "primary", "warning"]);
  });
});

describe("filterCountries", () => {
  const cases: [string, string, string | null, unknown][] = [
    ["everything", "", null, [["JP", ["Tokyo 1", "Osaka"]], ["US", ["LA", "NY"]], ["SG", ["SG 1"]]]],
    ["a country name lists all its nodes", "japan", null, [["JP", ["Tokyo 1", "Osaka"]]]],
    ["a country code", "us", null, [["US", ["LA", "NY"]]]],
    ["a word in servers only", "osaka", null, [["JP", ["Osaka"]]]],
    ["a protocol hides countries without it", "", "VLESS", [["JP", ["Tokyo 1"]], ["US", ["NY"]]]],
    ["protocol and country name", "singapore", "vless", []],
    ["search inside node names across countries", "1", null, [["JP", ["Tokyo 1"]], ["SG", ["SG 1"]]]],
    ["a search and a protocol together", "1", "VLESS", [["JP", ["Tokyo 1"]]]],
    ["a server word in any letter case", "EDGE.Osaka", null, [["JP", ["Osaka"]]]],
    ["no match across the end of a name and its server", "1tokyo", null, []],
  ];
  for (const [title, search, protocol, expected] of cases) {
    it(title, () => expect(names(filterCountries(grouped, search, protocol))).toEqual(expected));
  }
  it("is empty without a list", () => expect(filterCountries(null, "", null)).toEqual([]));
  it("reads a new node list anew", () => {
    const list: GroupedNodes = { ...grouped, nodesByCountry: { JP: [node("Tokyo 1", "vless")] }, countries: [{ code: "JP", name: "Japan" }] };
    expect(names(filterCountries(list, "kyoto", null))).toEqual([]);
    const changed: GroupedNodes = { ...list, nodesByCountry: { JP: [node("Kyoto", "vless")] } };
    expect(names(filterCountries(changed, "kyoto", null))).toEqual([["JP", ["Kyoto"]]]);
  });

  // The node list names its countries in Chinese; the page shows them in its own language.
  const chinese: GroupedNodes = { ...grouped, countries: [{ code: "JP", name: "日本" }, { code: "US", name: "美国" }, { code: "SG", name: "新加坡" }] };
  it.each([
    ["en", "Japan"],
    ["en", "日本"],
    ["en", "jp"],
    ["de", "Japan"],
    ["ru", "Япония"],
    ["zh-CN", "日本"],
  ])("in %s %j finds Japan", (language, search) => {
    expect(names(filterCountries(chinese, search, null, language))).toEqual([["JP", ["Tokyo 1", "Osaka"]]]);
  });
});

describe("prepareSearch", () => {
  const many = (count: number): GroupedNodes => ({
    countries: [{ code: "HK", name: "Hong Kong" }, { code: "JP", name: "Japan" }],
    nodesByCountry: {
      HK: Array.from({ length: count }, (_, i) => node(`HK ${i}`, "ss")),
      JP: Array.from({ length: count }, (_, i) => node(`Tokyo ${i}`, "vless")),
    },
    totalCount: 2 * count,
    protocolStats: [],
  });

  it("makes the texts a slice between frames at a time, and the search then finds the same nodes", async () => {
    const grouped = many(5000);
    const pause = vi.fn(async () => {});
    await prepareSearch(grouped, pause, () => true);
    expect(pause).toHaveBeenCalledTimes(2);  // after the 4000th and the 8000th node
    // Made already: a search lower-cases no name again.
    const lower = vi.spyOn(String.prototype, "toLowerCase");
    const found = filterCountries(grouped, "tokyo 4999", null);
    expect(lower.mock.calls.length).toBeLessThan(10);
    lower.mockRestore();
    expect(names(found)).toEqual([["JP", ["Tokyo 4999"]]]);
  });

  it("stops when a newer list came, and the search still reads the rest", async () => {
    const grouped = many(5000);
    await prepareSearch(grouped, async () => {}, () => false);
    const [japan] = filterCountries(grouped, "tokyo 49", null);
    // Tokyo 49, 490 to 499 and 4900 to 4999.
    expect(japan.nodes.map((n) => n.name)).toEqual(["Tokyo 49", ...Array.from({ length: 10 }, (_, i) => `Tokyo 49${i}`), ...Array.from({ length: 100 }, (_, i) => `Tokyo 49${String(i).padStart(2, "0")}`)]);
  });
});
