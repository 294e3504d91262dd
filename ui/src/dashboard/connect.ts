// The connect road shared by the desktop dashboard and the mobile shell: node selection, IP lookups, the target.
import { invoke } from "../bridge";
import { CONNECT_LOG_TEXTS } from "../i18n/fixedTexts";

export type ConnectionState = "disconnected" | "connecting" | "connected";

export interface LocationRecord {
  id: string;
  country: string;
  flagCode: string;
  city?: string;
}

export interface NodeRecord {
  name: string;
  protocol: string;
  server: string;
  [key: string]: unknown;
}

export interface IpRecord {
  ip: string;
  country: string;
  countryCode: string;
  city: string;
  isp: string;
}

export interface ProxyGroup {
  name: string;
  type: string;
  all?: string[];
  now?: string;
}

export interface SelectionResult {
  success: boolean;
  groupName: string;
  proxyName: string;
  error?: string;
}

export const AUTO_LOCATION: LocationRecord = Object.freeze({ id: "auto", country: "Auto", flagCode: "⚡" });

export const IP_CACHE_KEY = "quorvane_ip_cache";
export const IP_CACHE_TTL_MS = 180000;

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

const fail = (error: string, groupName = ""): SelectionResult => ({ success: false, groupName, proxyName: "", error });

function chooseGroup(groups: ProxyGroup[], wanted?: string): ProxyGroup | undefined {
  if (wanted) {
    const named = groups.find((g) => g.name === wanted);
    if (named) return named;
  }
  const isSelector = (g: ProxyGroup) => String(g.type ?? "").toLowerCase() === "selector";
  const builtIn = new Set(["GLOBAL", "DIRECT", "REJECT"]);
  return (
    groups.find((g) => isSelector(g) && !builtIn.has(String(g.name).toUpperCase())) ?? groups.find(isSelector)
  );
}

/** Picks the main selector group and a node in it, and selects it in the core. Never throws. */
export async function selectNodeForConnect(options: { nodeName?: string; groupName?: string } = {}): Promise<SelectionResult> {
  try {
    const groups = (await invoke<ProxyGroup[]>("get_proxy_groups")) ?? [];
    if (groups.length === 0) return fail(CONNECT_LOG_TEXTS.noGroups);
    const group = chooseGroup(groups, options.groupName);
    if (!group) {
      return fail(CONNECT_LOG_TEXTS.noSelectableGroup + groups.map((g) => `${g.name}(${g.type})`).join(", "));
    }
    let proxy = options.nodeName;
    if (proxy === undefined || proxy === null) {
      const members = group.all ?? [];
      if (members.length === 0) return fail(CONNECT_LOG_TEXTS.emptyGroup, group.name);
      const groupNames = new Set(groups.map((g) => g.name));
      proxy = members.find((m) => !groupNames.has(m)) ?? members[0];
    }
    await invoke("select_proxy", { group: group.name, proxy });
    return { success: true, groupName: group.name, proxyName: proxy };
  } catch (failure) {
    return fail(messageOf(failure));
  }
}

function readCache(): IpRecord | null {
  try {
    const text = sessionStorage.getItem(IP_CACHE_KEY);
    if (!text) return null;
    const entry = JSON.parse(text) as { data?: IpRecord; timestamp?: number };
    if (entry && typeof entry.timestamp === "number" && Date.now() - entry.timestamp < IP_CACHE_TTL_MS && entry.data) {
      return entry.data;
    }
    sessionStorage.removeItem(IP_CACHE_KEY);
  } catch {
    // An unreadable entry counts as none.
  }
  return null;
}

export async function fetchRealIp(force = false): Promise<IpRecord> {
  if (!force) {
    const cached = readCache();
    if (cached) return cached;
  }
  let reply: IpRecord;
  try {
    reply = await invoke<IpRecord>("get_real_ip");
  } catch (failure) {
    throw new Error(CONNECT_LOG_TEXTS.ipLookup + messageOf(failure));
  }
  try {
    sessionStorage.setItem(IP_CACHE_KEY, JSON.stringify({ data: reply, timestamp: Date.now() }));
  } catch {
    // Storage full or unavailable: the lookup still answers.
  }
  return reply;
}

export async function fetchProxyIp(): Promise<IpRecord> {
  try {
    return await invoke<IpRecord>("get_proxy_ip");
  } catch (failure) {
    throw new Error(CONNECT_LOG_TEXTS.proxyIpLookup + messageOf(failure));
  }
}

export function clearRealIpCache(): void {
  try {
    sessionStorage.removeItem(IP_CACHE_KEY);
  } catch {
    // Nothing to clear.
  }
}

/** The target to show once connected: the automatic target takes the country the proxy IP reports. */
export function resolveLocation(location: LocationRecord | null | undefined, proxyIp: IpRecord | null): LocationRecord | undefined {
  if (!location) return undefined;
  if (location.id === "auto" && proxyIp?.countryCode) {
    return { id: proxyIp.countryCode, flagCode: proxyIp.countryCode, country: proxyIp.country || proxyIp.countryCode };
  }
  return location;
}

export function formatConnectionTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(whole / 3600))}:${pad(Math.floor((whole % 3600) / 60))}:${pad(whole % 60)}`;
}

export const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
