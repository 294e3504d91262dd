// Pure views over the country-grouped node list: fastest delay, best node per country, the filtered list.
import type { NodeRecord } from "./connect";
import { countryMatches } from "../i18n/countries";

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
  /** Every node of the country has a result and none answered. */
  timedOut?: boolean;
}

export interface ListedCountry {
  country: CountryRecord;
  nodes: NodeRecord[];
}

export interface FastestNode {
  country: CountryRecord;
  node: NodeRecord;
  delay: number;
}

export interface DelaySummary {
  /** Per country: its fastest tested node, else its first node with no delay. */
  best: Map<string, BestNode>;
  /**
   * The fastest of the subscription's nodes. Delay tests also report the core's built-in outbounds (DIRECT,
   * REJECT) and its groups, which are no server to connect to, so only the listed nodes count. Null before any
   * listed node has a result; delay -1 (and no node) when every listed node timed out.
   */
  fastest: FastestNode | { delay: -1 } | null;
}

/** Both views of a delay map in one pass over the nodes: the first node wins a tie. */
export function summariseDelays(grouped: GroupedNodes | null, delays: DelayMap): DelaySummary {
  const best = new Map<string, BestNode>();
  if (!grouped) return { best, fastest: null };
  let fastest: FastestNode | null = null;
  let tested = false;
  for (const country of grouped.countries) {
    const nodes = grouped.nodesByCountry[country.code] ?? [];
    let node: NodeRecord | undefined;
    let delay: number | undefined;
    let results = 0;
    for (const n of nodes) {
      const d = delays[n.name];
      if (d === undefined) continue;
      tested = true;
      results += 1;
      if (d > 0 && (delay === undefined || d < delay)) {
        node = n;
        delay = d;
      }
    }
    const timedOut = !node && nodes.length > 0 && results === nodes.length;
    best.set(country.code, node ? { node, delay } : { node: nodes[0], delay: undefined, ...(timedOut && { timedOut }) });
    if (node && delay !== undefined && (fastest === null || delay < fastest.delay)) fastest = { country, node, delay };
  }
  return { best, fastest: fastest ?? (tested ? { delay: -1 } : null) };
}

export const fastestNode = (grouped: GroupedNodes | null, delays: DelayMap) => summariseDelays(grouped, delays).fastest;

export const bestNodes = (grouped: GroupedNodes | null, delays: DelayMap) => summariseDelays(grouped, delays).best;

/** The listed node of that name. */
export function findNode(grouped: GroupedNodes | null, name: string): NodeRecord | undefined {
  if (!grouped || !name) return undefined;
  for (const country of grouped.countries) {
    const found = grouped.nodesByCountry[country.code]?.find((n) => n.name === name);
    if (found) return found;
  }
  return undefined;
}

// Each node's name and server in lower case, made once per node list: a search then only looks for its text in
// them, which keeps typing within a frame at a hundred thousand nodes.
const searchTexts = new WeakMap<NodeRecord[], string[]>();

// A name and a server joined by a character neither holds, so a search never matches across the two.
const searchText = (n: NodeRecord) => `${String(n.name ?? "").toLowerCase()}\u0000${String(n.server ?? "").toLowerCase()}`;

function lowerTexts(nodes: NodeRecord[]): string[] {
  let texts = searchTexts.get(nodes);
  if (texts === undefined) {
    texts = nodes.map(searchText);
    searchTexts.set(nodes, texts);
  }
  return texts;
}

// How many nodes' texts are made between two frames while the list is prepared for searching.
const PREPARE_SLICE = 4000;

/** Makes every node's search text ahead of the first keystroke, a slice between frames at a time; `live` false stops
 * it (a newer list came). */
export async function prepareSearch(grouped: GroupedNodes | null, pause: () => Promise<void>, live: () => boolean): Promise<void> {
  if (!grouped) return;
  let made = 0;
  for (const country of grouped.countries) {
    const nodes = grouped.nodesByCountry[country.code] ?? [];
    if (searchTexts.has(nodes)) continue;
    const texts: string[] = [];
    for (const node of nodes) {
      texts.push(searchText(node));
      if (++made % PREPARE_SLICE === 0) {
        await pause();
        if (!live()) return;
      }
    }
    if (!searchTexts.has(nodes)) searchTexts.set(nodes, texts);
  }
}

/** The countries whose shown name, own name or code has `search` (all their nodes), else those with a node whose
 * name or server has it; `language` names the countries. */
export function filterCountries(
  grouped: GroupedNodes | null,
  search: string,
  protocol: string | null,
  language = "zh-CN",
): ListedCountry[] {
  if (!grouped) return [];
  const term = search.toLowerCase();
  const wanted = protocol?.toLowerCase() ?? null;
  const listed: ListedCountry[] = [];
  for (const country of grouped.countries) {
    const all = grouped.nodesByCountry[country.code] ?? [];
    const byProtocol = wanted === null ? all : all.filter((n) => String(n.protocol ?? "").toLowerCase() === wanted);
    const matches = countryMatches(term, country.code, country.name, language);
    let matching = byProtocol;
    if (term !== "" && !term.includes("\u0000")) {
      const texts = lowerTexts(all);
      matching = [];
      for (let i = 0; i < all.length; i++) {
        if ((wanted === null || String(all[i].protocol ?? "").toLowerCase() === wanted) && texts[i].includes(term)) matching.push(all[i]);
      }
    } else if (term !== "") {
      matching = byProtocol.filter(
        (n) => String(n.name ?? "").toLowerCase().includes(term) || String(n.server ?? "").toLowerCase().includes(term),
      );
    }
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
