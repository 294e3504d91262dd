// The mobile server list's search: a country stays whole when its shown name, its own name, its code or any node
// name matches.
import type { NodeRecord } from "../dashboard/connect";
import type { CountryRecord, GroupedNodes } from "../dashboard/nodeList";
import { countryMatches } from "../i18n/countries";

export interface MatchedCountry {
  country: CountryRecord;
  nodes: NodeRecord[];
}

export function searchCountries(grouped: GroupedNodes | null | undefined, query: string, language = "zh-CN"): MatchedCountry[] {
  if (!grouped) return [];
  const term = query.toLowerCase();
  const out: MatchedCountry[] = [];
  for (const country of grouped.countries ?? []) {
    const nodes = grouped.nodesByCountry?.[country.code] ?? [];
    const keep =
      term === "" ||
      countryMatches(term, String(country.code ?? ""), String(country.name ?? ""), language) ||
      nodes.some((n) => String(n.name ?? "").toLowerCase().includes(term));
    if (keep) out.push({ country, nodes });
  }
  return out;
}

export function countNodes(grouped: GroupedNodes | null | undefined): number {
  if (!grouped?.nodesByCountry) return 0;
  return Object.values(grouped.nodesByCountry).reduce((sum, list) => sum + (list?.length ?? 0), 0);
}
