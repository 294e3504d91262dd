// The server list of the mobile home: search, proxy mode, the fastest-server card and one card per country.
import { useCallback, useEffect, useMemo, useState } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { ChevronDown, ChevronRight, Globe, Loader2, RefreshCw, Route, Search, Sparkles, Unplug, WifiOff, Zap } from "lucide-react";
import type { LocationRecord, NodeRecord } from "../dashboard/connect";
import type { CountryRecord } from "../dashboard/nodeList";
import { useSubscription } from "../dashboard/SubscriptionProvider";
import { useProxyMode, type ProxyMode } from "../dashboard/useProxyMode";
import { backendText } from "../feedback/errorMapper";
import { useLanguage } from "../i18n/LanguageProvider";
import { frontendLogger as log } from "../logger";
import { FlagIcon } from "../ui/FlagIcon";
import { cn } from "../ui/cn";
import { useGlassClass } from "./useGlass";
import { delayColor, useDelayCache } from "./delayCache";
import { countNodes, searchCountries } from "./nodeSearch";
import { PullToRefresh } from "./PullToRefresh";
import { useCountryName } from "../i18n/countries";

export const AUTO_TEST_DELAY_MS = 500;
export const POST_REFRESH_TEST_DELAY_MS = 1000;

export const modeTabs: readonly { value: ProxyMode; label: string; icon: typeof Route }[] = [
  { value: "rule", label: "mode_short_rule", icon: Route },
  { value: "global", label: "mode_short_global", icon: Globe },
  { value: "direct", label: "mode_short_direct", icon: Unplug },
];

export interface MobileNodeListProps {
  onConnect: (location: LocationRecord, node?: NodeRecord) => void;
  onSelectFastest?: () => void;
}

const locationOf = (c: CountryRecord): LocationRecord => ({ id: c.code, country: c.name, flagCode: c.code });

export function MobileNodeList({ onConnect, onSelectFastest }: MobileNodeListProps) {
  const { t, tn, language } = useLanguage();
  const nameOf = useCountryName();
  const glass = useGlassClass();
  const { groupedNodes, loading, nodesPending, fetchSubscription, hasNodes } = useSubscription();
  const { mode, switching, setMode } = useProxyMode();
  const cache = useDelayCache();
  const [query, setQuery] = useState("");
  const [open, setOpen] = useState<string | null>(null);

  const valid = cache.isCacheValid;
  const { testAllDelays } = cache;
  useEffect(() => {
    if (!hasNodes || valid) return;
    const timer = setTimeout(() => void testAllDelays(), AUTO_TEST_DELAY_MS);
    return () => clearTimeout(timer);
  }, [hasNodes, valid, testAllDelays]);

  const refresh = useCallback(async () => {
    await fetchSubscription();
    setTimeout(() => void testAllDelays(true), POST_REFRESH_TEST_DELAY_MS);
  }, [fetchSubscription, testAllDelays]);

  const matched = useMemo(() => searchCountries(groupedNodes, query, language), [groupedNodes, query, language]);
  const total = countNodes(groupedNodes);

  const connectCountry = (country: CountryRecord, nodes: NodeRecord[]) => onConnect(locationOf(country), nodes[0]);
  const chooseFastest = () => {
    if (onSelectFastest) onSelectFastest();
    else if (matched[0]) connectCountry(matched[0].country, matched[0].nodes);
    else if (groupedNodes?.countries?.[0]) {
      const first = groupedNodes.countries[0];
      connectCountry(first, groupedNodes.nodesByCountry?.[first.code] ?? []);
    }
  };
  const chooseMode = (value: ProxyMode) => {
    setMode(value).catch((failure) => log.error("Failed to switch proxy mode:", failure));
  };

  return (
    <div className="safe-area-top flex h-full flex-col bg-background" data-testid="mobile-node-list">
      <div className="flex items-center justify-between px-4 pb-3 pt-4">
        <h1 className="text-lg font-semibold text-foreground">{t("nodes_title")}</h1>
        {cache.testing && (
          <span className="flex items-center gap-1.5 text-xs text-muted-foreground" data-testid="delay-testing">
            <RefreshCw className="h-3.5 w-3.5 animate-spin" />
            {t("testing")}
          </span>
        )}
      </div>
      {cache.cut && (
        <div role="status" className="mx-4 mb-3 rounded-xl border border-warning/30 bg-warning/10 px-3 py-2 text-xs" data-testid="delay-test-cut">
          <p className="text-foreground">{backendText(cache.cut, t)}</p>
          <p className="text-muted-foreground">{t("delay_test_retry_later")}</p>
        </div>
      )}
      <div className="px-4 pb-3">
        <div className="relative">
          <Search className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
          <input
            data-testid="node-search"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder={t("search_nodes")}
            className="h-10 w-full rounded-xl border border-border bg-card/60 pl-9 pr-3 text-sm text-foreground outline-none placeholder:text-muted-foreground focus:border-primary/60"
          />
        </div>
      </div>
      <div className="px-4 pb-3">
        <div className="flex gap-1 rounded-xl bg-card/60 p-1" role="tablist">
          {modeTabs.map((tab) => {
            const Icon = tab.icon;
            const active = tab.value === mode;
            return (
              <button
                key={tab.value}
                type="button"
                role="tab"
                aria-selected={active}
                data-testid={`mode-${tab.value}`}
                disabled={switching}
                onClick={() => chooseMode(tab.value)}
                className={cn(
                  "flex h-8 flex-1 items-center justify-center gap-1.5 rounded-lg text-xs font-medium transition-colors",
                  active ? "bg-primary text-on-primary" : "text-muted-foreground",
                  switching && "opacity-50",
                )}
              >
                <Icon className="h-3.5 w-3.5" />
                {t(tab.label)}
              </button>
            );
          })}
        </div>
      </div>
      <PullToRefresh onRefresh={refresh} disabled={loading} className="min-h-0 flex-1">
        <div className="space-y-3 px-4 pb-6">
          {matched.length === 0 ? (
            loading || nodesPending ? (
              <div className="flex justify-center py-16">
                <Loader2 className="h-6 w-6 animate-spin text-muted-foreground" />
              </div>
            ) : (
              <div className="flex flex-col items-center gap-2 py-16 text-muted-foreground" data-testid="no-servers">
                <WifiOff className="h-8 w-8" />
                <p className="text-sm">{t("no_servers_found")}</p>
              </div>
            )
          ) : (
            <>
              {query === "" && total > 0 && (
                <button
                  type="button"
                  data-testid="fastest-card"
                  onClick={chooseFastest}
                  className={cn(glass, "flex w-full items-center gap-3 rounded-2xl p-4 text-left")}
                >
                  <span className="flex h-11 w-11 shrink-0 items-center justify-center rounded-xl bg-gradient-to-br from-primary to-accent text-white">
                    <Zap className="h-5 w-5" />
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="flex items-center gap-1.5 font-semibold text-foreground">
                      {t("fastest_server")}
                      <Sparkles className="h-3.5 w-3.5 text-accent" />
                    </span>
                    <span className="block truncate text-xs text-muted-foreground">{t("auto_select_best")}</span>
                  </span>
                  <span className="shrink-0 rounded-full bg-primary/15 px-2 py-0.5 text-[11px] font-medium text-primary" data-testid="fastest-count">
                    {tn("nodes", total)}
                  </span>
                  <ChevronRight className="h-4 w-4 shrink-0 text-muted-foreground" />
                </button>
              )}
              {matched.map(({ country, nodes }) => {
                const isOpen = open === country.code;
                const best = cache.getCountryBestDelay(nodes);
                return (
                  <div key={country.code} className={cn(glass, "overflow-hidden rounded-2xl")} data-testid="country-card" data-code={country.code}>
                    <div
                      role="button"
                      tabIndex={0}
                      data-testid="country-head"
                      onClick={() => setOpen(isOpen ? null : country.code)}
                      className="flex cursor-pointer items-center gap-3 p-3"
                    >
                      <FlagIcon code={country.code} size={32} />
                      <span className="min-w-0 flex-1">
                        <span className="block truncate font-medium text-foreground">{nameOf(country.code, country.name)}</span>
                        <span className="block text-xs text-muted-foreground" data-testid="country-count">
                          {tn("servers", nodes.length)}
                        </span>
                      </span>
                      {best !== undefined && (
                        <span className={cn("text-xs font-medium tabular-nums", delayColor(best))} data-testid="country-delay">
                          {best}ms
                        </span>
                      )}
                      <button
                        type="button"
                        data-testid="country-connect"
                        onClick={(e) => {
                          e.stopPropagation();
                          connectCountry(country, nodes);
                        }}
                        className="rounded-lg bg-primary px-3 py-1.5 text-xs font-semibold text-on-primary"
                      >
                        {t("connect")}
                      </button>
                      <Animated as="span" animate={{ rotate: isOpen ? 180 : 0 }} transition={{ duration: 0.2 }} className="flex">
                        <ChevronDown className="h-4 w-4 text-muted-foreground" />
                      </Animated>
                    </div>
                    <Presence initial={false}>
                      {isOpen && (
                        <Animated
                          initial={{ height: 0, opacity: 0 }}
                          animate={{ height: "auto", opacity: 1 }}
                          exit={{ height: 0, opacity: 0 }}
                          transition={{ duration: 0.2 }}
                          className="overflow-hidden border-t border-border/60"
                        >
                          {nodes.map((node) => {
                            const shown = cache.getDelayDisplay(node.name);
                            return (
                              <button
                                key={node.name}
                                type="button"
                                data-testid="mobile-node-row"
                                onClick={() => onConnect(locationOf(country), node)}
                                className="flex w-full items-center gap-3 py-2.5 pl-14 pr-3 text-left hover:bg-muted/40"
                              >
                                <span className="min-w-0 flex-1">
                                  <span className="block max-w-[200px] truncate text-sm text-foreground">{node.name}</span>
                                  <span className="block text-[10px] uppercase text-muted-foreground">
                                    {String(node.protocol ?? "").toUpperCase()}
                                  </span>
                                </span>
                                {shown && (
                                  <span className={cn("text-xs font-medium tabular-nums", shown.color)} data-testid="node-delay">
                                    {t(shown.text)}
                                  </span>
                                )}
                                <ChevronRight className="h-4 w-4 text-muted-foreground" />
                              </button>
                            );
                          })}
                        </Animated>
                      )}
                    </Presence>
                  </div>
                );
              })}
            </>
          )}
        </div>
      </PullToRefresh>
    </div>
  );
}
