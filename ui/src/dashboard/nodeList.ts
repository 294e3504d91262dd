// Pure views over the country-grouped node list: fastest delay, best node per country, the filtered list.
import type { NodeRecord } from "./connect";

export interface CountryRecord {
  code: string;
  name: string;
}

export interface GroupedNodes {
  countries: CountryRecord[];
  nodesByCountry: Record<string, NodeRecord[]>;
  totalCount: number;
  protocolStats: { protocol: string; count: number }[];
}

export type DelayMap = Record<string, number>;

export interface BestNode {
  node: NodeRecord | undefined;
  delay: number | undefined;
}

export interface ListedCountry {
  country: CountryRecord;
  nodes: NodeRecord[];
}

export function fastestDelay(delays: DelayMap): number | null {
  const values = Object.values(delays);
  if (values.length === 0) return null;
  let best = -1;
  for (const d of values) if (d > 0 && (best < 0 || d < best)) best = d;
  return best;
}

export function bestNodes(grouped: GroupedNodes | null, delays: DelayMap): Map<string, BestNode> {
  const out = new Map<string, BestNode>();
  if (!grouped) return out;
  for (const country of grouped.countries) {
    const nodes = grouped.nodesByCountry[country.code] ?? [];
    let node: NodeRecord | undefined;
    let delay: number | undefined;
    for (const n of nodes) {
      const d = delays[n.name];
      if (d !== undefined && d > 0 && (delay === undefined || d < delay)) {
        node = n;
        delay = d;
      }
    }
    out.set(country.code, node ? { node, delay } : { node: nodes[0], delay: undefined });
  }
  return out;
}

export function filterCountries(grouped: GroupedNodes | null, search: string, protocol: string | null): ListedCountry[] {
  if (!grouped) return [];
  const term = search.toLowerCase();
  const wanted = protocol?.toLowerCase() ?? null;
  const listed: ListedCountry[] = [];
  for (const country of grouped.countries) {
    const all = grouped.nodesByCountry[country.code] ?? [];
    const byProtocol = wanted === null ? all : all.filter((n) => String(n.protocol ?? "").toLowerCase() === wanted);
    const matches =
      term === "" || country.name.toLowerCase().includes(term) || country.code.toLowerCase().includes(term);
    const matching =
      term === ""
        ? byProtocol
        : byProtocol.filter(
            (n) => String(n.name ?? "").toLowerCase().includes(term) || String(n.server ?? "").toLowerCase().includes(term),
          );
    if (matches && byProtocol.length > 0) listed.push({ country, nodes: byProtocol });
    else if (matching.length > 0) listed.push({ country, nodes: matching });
  }
  return listed;
}

export type DelayTone = "accent" | "primary" | "warning" | "destructive";

/** Colour of a node row's delay; -1 is a timeout. */
export function nodeDelayTone(delay: number): DelayTone {
  if (delay < 0) return "destructive";
  if (delay < 100) return "accent";
  if (delay < 300) return "primary";
  if (delay < 500) return "warning";
  return "destructive";
}

/** Colour of a country's best delay. */
export function countryDelayTone(delay: number): DelayTone {
  if (delay < 200) return "accent";
  if (delay < 500) return "primary";
  return "warning";
}

export const toneClass: Record<DelayTone, string> = {
  accent: "text-accent",
  primary: "text-primary",
  warning: "text-warning",
  destructive: "text-destructive",
};
