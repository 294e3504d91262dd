import { describe, expect, it } from "vitest";
import {
  buildRuleLine,
  canAddRule,
  emptyCustomRules,
  filterRules,
  hasCustomRules,
  mergeRules,
  normaliseCustomRules,
  payloadPlaceholder,
  policyOptions,
  ruleStats,
  ruleTypeOptions,
  withAddedRule,
  withBlockedPayload,
  withoutRule,
  type CustomRules,
  type RunningRule,
} from "./rules";
import { textsFor } from "../i18n/language";

const rule = (type: string, payload: string, proxy: string): RunningRule => ({ type, payload, proxy, size: -1 });

describe("mergeRules", () => {
  const custom: CustomRules = {
    prepend: ["DOMAIN-SUFFIX,ads.example,REJECT", "DOMAIN,a.example,DIRECT", "DOMAIN-SUFFIX,ads.example,REJECT"],
    append: ["DST-PORT,22,DIRECT", "MATCH,Proxy"],
    delete: ["blocked.example"],
  };
  const running = [
    rule("DOMAIN-SUFFIX", "ads.example", "REJECT"),
    rule("DOMAIN", "a.example", "DIRECT"),
    rule("DOMAIN-SUFFIX", "ads.example", "REJECT"),
    rule("DomainSuffix", "ads.example", "REJECT"),
    rule("DOMAIN", "sub.example", "Proxy"),
    rule("DST-PORT", "22", "DIRECT"),
    rule("MATCH", "", "Proxy"),
  ];

  it("tags each running rule with the first list holding its line and the position of its last copy", () => {
    const merged = mergeRules(running, custom);
    expect(merged.map((r) => [r.source, r.sourceIndex])).toEqual([
      ["prepend", 2],
      ["prepend", 1],
      ["prepend", 2],
      ["prepend", 2],
      ["subscription", undefined],
      ["append", 0],
      ["append", 1],
    ]);
    // The three prepended and two appended rules are the user's; the subscription's two sit between them.
    expect(ruleStats(merged, running, custom)).toEqual({ total: 7, custom: 5, subscription: 2 });
  });

  it("counts the subscription's rules alone, before and after the user's rules are applied", () => {
    const subscription = [rule("DOMAIN", "a.example", "Proxy"), rule("GEOIP", "CN", "DIRECT"), rule("DST-PORT", "22", "DIRECT"), rule("MATCH", "", "Proxy")];
    const added: CustomRules = { prepend: ["DOMAIN,b.example,DIRECT"], append: ["DST-PORT,8080,DIRECT"], delete: [] };
    const applied = [rule("DOMAIN", "b.example", "DIRECT"), ...subscription, rule("DST-PORT", "8080", "DIRECT")];
    expect(ruleStats(mergeRules(applied, added), applied, added).subscription).toBe(4);
    expect(ruleStats(mergeRules(subscription, added), subscription, added).subscription).toBe(4);
    const none: CustomRules = { prepend: [], append: [], delete: [] };
    expect(ruleStats(mergeRules(subscription, none), subscription, none).subscription).toBe(4);
  });

  // The fourteen types of the editor: the core's spelling of a running rule finds the stored line.
  it.each([
    ["DOMAIN", "Domain", "a.example"],
    ["DOMAIN-SUFFIX", "DomainSuffix", "example.com"],
    ["DOMAIN-KEYWORD", "DomainKeyword", "ads"],
    ["DOMAIN-REGEX", "DomainRegex", "^ads\\."],
    ["IP-CIDR", "IPCIDR", "10.0.0.0/8"],
    ["IP-CIDR6", "IPCIDR", "2001:db8::/32"],
    ["SRC-IP-CIDR", "SrcIPCIDR", "192.168.1.100/32"],
    ["GEOIP", "GeoIP", "CN"],
    ["SRC-PORT", "SrcPort", "8080"],
    ["DST-PORT", "DstPort", "443"],
    ["PROCESS-NAME", "ProcessName", "firefox"],
    ["PROCESS-PATH", "ProcessPath", "/usr/bin/firefox"],
    ["GEOSITE", "GeoSite", "youtube"],
  ])("a stored %s line matches the core's %s rule", (fileType, coreType, payload) => {
    const custom = { prepend: [], append: ["DOMAIN,x,DIRECT", `${fileType},${payload},Proxy`], delete: [] };
    for (const type of [fileType, coreType]) {
      expect(mergeRules([rule(type, payload, "Proxy")], custom)[0]).toMatchObject({ source: "append", sourceIndex: 1 });
    }
    expect(mergeRules([rule(coreType, payload, "DIRECT")], custom)[0].source).toBe("subscription");
  });

  it("matches MATCH in both spellings", () => {
    const custom = { prepend: ["MATCH,Proxy"], append: [], delete: [] };
    for (const type of ["MATCH", "Match"]) {
      expect(mergeRules([rule(type, "", "Proxy")], custom)[0]).toMatchObject({ source: "prepend", sourceIndex: 0 });
    }
  });

  it("prefers prepend when a line is in both lists", () => {
    const both = { prepend: ["DOMAIN,x,DIRECT"], append: ["DOMAIN,x,DIRECT"], delete: [] };
    expect(mergeRules([rule("DOMAIN", "x", "DIRECT")], both)[0]).toMatchObject({ source: "prepend", sourceIndex: 0 });
  });

  it("handles twenty thousand rules in linear time", () => {
    const many = Array.from({ length: 20000 }, (_, i) => rule("DOMAIN", `h${i}.example`, "Proxy"));
    const lines = Array.from({ length: 2000 }, (_, i) => `DOMAIN,h${i * 10}.example,Proxy`);
    const merged = mergeRules(many, { prepend: lines, append: [], delete: [] });
    expect(merged.filter((r) => r.source === "prepend")).toHaveLength(2000);
    expect(merged[10]).toMatchObject({ source: "prepend", sourceIndex: 1 });
  });
});

describe("filterRules", () => {
  const merged = mergeRules(
    [rule("DOMAIN", "Video.example", "Proxy"), rule("GEOIP", "CN", "DIRECT"), rule("MATCH", "", "Proxy")],
    emptyCustomRules(),
  );
  it.each([
    ["", 3],
    ["video", 1],
    ["geoip", 1],
    ["direct", 1],
    ["PROXY", 2],
    ["none", 0],
  ])("search %j keeps %d rows", (search, n) => {
    expect(filterRules(merged, search)).toHaveLength(n);
  });
});

describe("editing CustomRules", () => {
  const base: CustomRules = { prepend: ["A"], append: ["B"], delete: ["x"] };

  it("builds lines without trimming, MATCH without payload", () => {
    expect(buildRuleLine("DOMAIN-SUFFIX", " a,b\"c ", "DIRECT")).toBe('DOMAIN-SUFFIX, a,b"c ,DIRECT');
    expect(buildRuleLine("MATCH", "ignored", "Proxy")).toBe("MATCH,Proxy");
  });

  it("adds in front or at the end, deletes by position, leaving the input untouched", () => {
    expect(withAddedRule(base, "N", "prepend").prepend).toEqual(["N", "A"]);
    expect(withAddedRule(base, "N", "append").append).toEqual(["B", "N"]);
    expect(withoutRule({ ...base, prepend: ["A", "B", "A"] }, "prepend", 2).prepend).toEqual(["A", "B"]);
    expect(base).toEqual({ prepend: ["A"], append: ["B"], delete: ["x"] });
  });

  it("blocks a payload once and never an empty one", () => {
    expect(withBlockedPayload(base, "y")?.delete).toEqual(["x", "y"]);
    expect(withBlockedPayload(base, "x")).toBeNull();
    expect(withBlockedPayload(base, "")).toBeNull();
  });

  it.each([
    ["DOMAIN", "", false, false],
    ["DOMAIN", "   ", false, false],
    ["DOMAIN", " a ", false, true],
    ["DOMAIN", "a", true, false],
    ["MATCH", "", false, true],
    ["MATCH", "", true, false],
  ])("type %s payload %j saving %s may add: %s", (type, payload, saving, ok) => {
    expect(canAddRule(type, payload, saving)).toBe(ok);
  });

  it("reads a partial reply as three lists and knows when any list is set", () => {
    const read = normaliseCustomRules({ prepend: ["A"] } as Partial<CustomRules>);
    expect(read).toEqual({ prepend: ["A"], append: [], delete: [] });
    expect(hasCustomRules(read)).toBe(true);
    expect(hasCustomRules(emptyCustomRules())).toBe(false);
    expect(hasCustomRules({ prepend: [], append: [], delete: ["x"] })).toBe(true);
  });
});

const zh = textsFor("zh-CN");

describe("offered types and policies", () => {
  it("offers fourteen types in five groups", () => {
    expect(ruleTypeOptions(zh.t)).toHaveLength(14);
    expect([...new Set(ruleTypeOptions(zh.t).map((o) => o.group))]).toEqual(["域名规则", "IP 规则", "端口规则", "进程规则", "其他"]);
    expect(payloadPlaceholder("MATCH", zh.t)).toBe("全局匹配，无需填写");
    expect(payloadPlaceholder("IP-CIDR6", zh.t)).toBe("2001:db8::/32");
  });

  it("puts the built-in policies before the proxy groups", () => {
    expect(policyOptions(["Proxy", "Auto"], zh.t).map((o) => `${o.group}:${o.value}`)).toEqual([
      "内置策略:DIRECT",
      "内置策略:REJECT",
      "内置策略:REJECT-DROP",
      "代理组:Proxy",
      "代理组:Auto",
    ]);
  });
});
