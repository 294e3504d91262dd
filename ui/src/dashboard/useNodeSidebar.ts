// The state behind the dashboard's left column: the filters, the open country, the rows of the node list with
// their delays, and the connect entry points, each handler the same function across renders.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { afterPaint } from "../ui/frames";
import { useLanguage } from "../i18n/LanguageProvider";
import type { LocationRecord, NodeRecord } from "./connect";
import { filterCountries, prepareSearch, summariseDelays, type CountryRecord } from "./nodeList";
import type { Row } from "./NodeRows";
import { useSubscription } from "./SubscriptionProvider";
import { useDelayTests } from "./useDelayTests";

export type SidebarTab = "countries" | "advanced";

const locationOf = (c: CountryRecord): LocationRecord => ({ id: c.code, country: c.name, flagCode: c.code });

export function useNodeSidebar(onConnect: (location?: LocationRecord, node?: NodeRecord) => void) {
  const { language } = useLanguage();
  const { groupedNodes, loading, hasNodes, nodesPending, noPlan, fetchSubscription } = useSubscription();
  const { delays, testing, cut, runTest } = useDelayTests(hasNodes);
  const [tab, setTab] = useState<SidebarTab>("countries");
  const [search, setSearch] = useState("");
  const [expanded, setExpanded] = useState<string | null>(null);
  const [protocol, setProtocol] = useState<string | null>(null);

  // The list is made ready for searching while nobody types, so that the first keystroke costs what the others do.
  useEffect(() => {
    let live = true;
    void prepareSearch(groupedNodes, afterPaint, () => live);
    return () => {
      live = false;
    };
  }, [groupedNodes]);

  const { best, fastest } = useMemo(() => summariseDelays(groupedNodes, delays), [groupedNodes, delays]);
  const listed = useMemo(() => filterCountries(groupedNodes, search, protocol, language), [groupedNodes, search, protocol, language]);

  const rows = useMemo(() => {
    const out: Row[] = [];
    if (hasNodes) out.push({ kind: "fastest" });
    for (const entry of listed) {
      out.push({ kind: "country", country: entry.country, nodes: entry.nodes });
      if (expanded === entry.country.code) {
        for (const node of entry.nodes) out.push({ kind: "node", country: entry.country, node });
      }
    }
    return out;
  }, [hasNodes, listed, expanded]);

  // The row handlers call the latest values through this, so the rows' props stay the same between reports.
  const latest = useRef({ onConnect, groupedNodes, best, fastest });
  latest.current = { onConnect, groupedNodes, best, fastest };

  const connectNode = useCallback(
    (country: CountryRecord, node: NodeRecord) => latest.current.onConnect(locationOf(country), node),
    [],
  );
  const connectCountry = useCallback((country: CountryRecord, nodes: NodeRecord[]) => {
    if (nodes.length === 0) return;
    const { onConnect: connect, groupedNodes: grouped, best: bests } = latest.current;
    const all = grouped?.nodesByCountry[country.code] ?? nodes;
    connect(locationOf(country), bests.get(country.code)?.node ?? all[0]);
  }, []);
  const connectFastest = useCallback(() => {
    const { onConnect: connect, fastest: found } = latest.current;
    if (found && "node" in found) connect(locationOf(found.country), found.node);
    else connect();
  }, []);
  const toggleCountry = useCallback((code: string) => setExpanded((open) => (open === code ? null : code)), []);

  const refresh = async () => {
    await fetchSubscription();
    setTimeout(() => void runTest(), 1000);
  };

  return {
    groupedNodes,
    loading,
    hasNodes,
    nodesPending,
    noPlan,
    delays,
    testing,
    cut,
    runTest,
    refresh,
    tab,
    setTab,
    search,
    setSearch,
    protocol,
    setProtocol,
    expanded,
    toggleCountry,
    best,
    fastest,
    listed,
    rows,
    connectNode,
    connectCountry,
    connectFastest,
  };
}
