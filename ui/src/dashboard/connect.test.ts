import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  IP_CACHE_KEY,
  clearRealIpCache,
  fetchRealIp,
  formatConnectionTime,
  resolveLocation,
  selectNodeForConnect,
  type ProxyGroup,
} from "./connect";

type Handler = (args: Record<string, unknown>) => unknown;

function installBackEnd(handlers: Record<string, Handler>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const postMessage = vi.fn(async ({ cmd, args }: { cmd: string; args: Record<string, unknown> }) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) throw `unknown command ${cmd}`;
    return handler(args);
  });
  window.webkit = { messageHandlers: { ipc: { postMessage } } };
  return calls;
}

afterEach(() => {
  delete window.webkit;
  sessionStorage.clear();
  vi.useRealTimers();
});

const g = (name: string, type: string, all: string[] = []): ProxyGroup => ({ name, type, all });

describe("selectNodeForConnect", () => {
  const cases: {
    title: string;
    groups: ProxyGroup[];
    options?: { nodeName?: string; groupName?: string };
    expected: { success: boolean; groupName: string; proxyName: string; error?: string };
  }[] = [
    { title: "no groups", groups: [], expected: { success: false, groupName: "", proxyName: "", error: "没有可用的代理组" } },
    {
      title: "GLOBAL only when no other selector",
      groups: [g("GLOBAL", "Selector", ["a"]), g("Proxy", "Selector", ["b"])],
      expected: { success: true, groupName: "Proxy", proxyName: "b" },
    },
    {
      title: "GLOBAL as the last resort",
      groups: [g("Auto", "URLTest", ["x"]), g("GLOBAL", "Selector", ["a"])],
      expected: { success: true, groupName: "GLOBAL", proxyName: "a" },
    },
    {
      title: "no selector lists every group",
      groups: [g("Auto", "URLTest"), g("Fall", "Fallback")],
      expected: { success: false, groupName: "", proxyName: "", error: "未找到可选择的代理组。可用: Auto(URLTest), Fall(Fallback)" },
    },
    {
      title: "nested groups skipped, built-ins count",
      groups: [g("Proxy", "Selector", ["Auto", "Fall", "DIRECT", "n1"]), g("Auto", "URLTest"), g("Fall", "Fallback")],
      expected: { success: true, groupName: "Proxy", proxyName: "DIRECT" },
    },
    {
      title: "all members groups yields the first",
      groups: [g("Proxy", "Selector", ["Auto"]), g("Auto", "URLTest")],
      expected: { success: true, groupName: "Proxy", proxyName: "Auto" },
    },
    {
      title: "empty member list",
      groups: [g("Proxy", "Selector", [])],
      expected: { success: false, groupName: "Proxy", proxyName: "", error: "组内没有可用节点" },
    },
    {
      title: "named node not in the group is still sent",
      groups: [g("Proxy", "Selector", ["a"])],
      options: { nodeName: "elsewhere" },
      expected: { success: true, groupName: "Proxy", proxyName: "elsewhere" },
    },
    {
      title: "named group wins",
      groups: [g("Proxy", "Selector", ["a"]), g("Other", "Selector", ["b"])],
      options: { groupName: "Other" },
      expected: { success: true, groupName: "Other", proxyName: "b" },
    },
  ];
  for (const c of cases) {
    it(c.title, async () => {
      const calls = installBackEnd({ get_proxy_groups: () => c.groups, select_proxy: () => null });
      const result = await selectNodeForConnect(c.options);
      expect(result).toEqual(c.expected);
      const select = calls.filter((x) => x.cmd === "select_proxy");
      if (c.expected.success) expect(select).toEqual([{ cmd: "select_proxy", args: { group: c.expected.groupName, proxy: c.expected.proxyName } }]);
      else expect(select).toEqual([]);
    });
  }

  it("reports a failed selection with its text and never throws", async () => {
    installBackEnd({
      get_proxy_groups: () => [g("Proxy", "Selector", ["a"])],
      select_proxy: () => {
        throw "选择代理失败: no such proxy";
      },
    });
    await expect(selectNodeForConnect({ nodeName: "zz" })).resolves.toEqual({
      success: false,
      groupName: "",
      proxyName: "",
      error: "选择代理失败: no such proxy",
    });
  });
});

describe("real IP lookups", () => {
  const record = { ip: "198.51.100.7", country: "Japan", countryCode: "JP", city: "Tokyo", isp: "Example" };
  beforeEach(() => sessionStorage.clear());

  it("uses a young cache entry without asking the back end, and refreshes an old one", async () => {
    const calls = installBackEnd({ get_real_ip: () => record });
    sessionStorage.setItem(IP_CACHE_KEY, JSON.stringify({ data: { ...record, ip: "cached" }, timestamp: Date.now() - 1000 }));
    expect((await fetchRealIp()).ip).toBe("cached");
    expect(calls).toHaveLength(0);

    sessionStorage.setItem(IP_CACHE_KEY, JSON.stringify({ data: { ...record, ip: "old" }, timestamp: Date.now() - 180001 }));
    expect((await fetchRealIp()).ip).toBe("198.51.100.7");
    expect(calls).toHaveLength(1);
    expect(JSON.parse(sessionStorage.getItem(IP_CACHE_KEY)!).data.ip).toBe("198.51.100.7");

    expect((await fetchRealIp(true)).ip).toBe("198.51.100.7");
    expect(calls).toHaveLength(2);
    clearRealIpCache();
    expect(sessionStorage.getItem(IP_CACHE_KEY)).toBeNull();
  });

  it("treats an unparseable entry as none and names the failure", async () => {
    installBackEnd({
      get_real_ip: () => {
        throw "timed out";
      },
    });
    sessionStorage.setItem(IP_CACHE_KEY, "{not json");
    await expect(fetchRealIp()).rejects.toThrow("IP 检测失败: timed out");
  });
});

describe("target and clock", () => {
  it("resolves the automatic target from the proxy IP", () => {
    const auto = { id: "auto", country: "Auto", flagCode: "⚡" };
    const ip = { ip: "1", country: "", countryCode: "SG", city: "", isp: "" };
    expect(resolveLocation(undefined, ip)).toBeUndefined();
    expect(resolveLocation(auto, null)).toBe(auto);
    expect(resolveLocation(auto, ip)).toEqual({ id: "SG", flagCode: "SG", country: "SG" });
    expect(resolveLocation(auto, { ...ip, country: "Singapore" })?.country).toBe("Singapore");
    const jp = { id: "JP", country: "Japan", flagCode: "JP" };
    expect(resolveLocation(jp, ip)).toBe(jp);
  });

  it("formats the connection clock", () => {
    expect(formatConnectionTime(0)).toBe("00:00:00");
    expect(formatConnectionTime(3725)).toBe("01:02:05");
    expect(formatConnectionTime(360000)).toBe("100:00:00");
  });
});
