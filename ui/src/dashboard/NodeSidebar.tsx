// The dashboard's left column: search, protocol filter, countries with live delays, and the connect entry points.
import { memo, useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ChevronRight, Globe, Loader2, RefreshCw, Search, Server, SlidersHorizontal, Zap } from "lucide-react";
import { appConfig, appIconPath, appIconSizes } from "../config";
import { useLanguage } from "../i18n/LanguageProvider";
import { Button } from "../ui/Button";
import { FlagIcon } from "../ui/FlagIcon";
import { Input } from "../ui/Input";
import { cn } from "../ui/cn";
import { ConnectionModePanel } from "./ConnectionModePanel";
import type { LocationRecord, NodeRecord } from "./connect";
import {
  bestNodes,
  countryDelayTone,
  fastestNode,
  filterCountries,
  nodeDelayTone,
  toneClass,
  type CountryRecord,
} from "./nodeList";
import { useSubscription } from "./SubscriptionProvider";
import { useDelayTests } from "./useDelayTests";
import { useCountryName } from "../i18n/countries";

export interface NodeSidebarProps {
  onConnect: (location?: LocationRecord, node?: NodeRecord) => void;
  onViewChange: (view: string) => void;
}

type Row =
  | { kind: "fastest" }
  | { kind: "country"; country: CountryRecord; nodes: NodeRecord[] }
  | { kind: "node"; country: CountryRecord; node: NodeRecord };

// The fastest row holds its name on up to three lines in the long-worded languages.
const ROW_HEIGHT: Record<Row["kind"], number> = { fastest: 56, country: 44, node: 36 };

const locationOf = (c: CountryRecord): LocationRecord => ({ id: c.code, country: c.name, flagCode: c.code });

function DelayLabel({ delay }: { delay: number | undefined }) {
  const { t } = useLanguage();
  if (delay === undefined) return null;
  if (delay === -1) return <span className="text-xs text-destructive">{t("delay_timeout")}</span>;
  return <span className={cn("text-xs tabular-nums", toneClass[nodeDelayTone(delay)])}>{delay}ms</span>;
}

// Its props stay the same while the list scrolls, so a row that stays in view is not drawn again.
const NodeRow = memo(function NodeRow({
  country,
  node,
  delay,
  onConnect,
  label,
}: {
  country: CountryRecord;
  node: NodeRecord;
  delay: number | undefined;
  onConnect: (country: CountryRecord, node: NodeRecord) => void;
  label: string;
}) {
  const connect = () => onConnect(country, node);
  return (
    <div
      data-testid="node-row"
      onDoubleClick={connect}
      className="group flex h-full items-center gap-2 rounded-lg pl-8 pr-2 text-sm hover:bg-muted/60"
    >
      <Server className="h-3.5 w-3.5 shrink-0 text-muted-foreground" />
      <span className="min-w-0 flex-1 truncate text-foreground" title={node.name}>
        {node.name}
      </span>
      <span className="text-[10px] uppercase text-muted-foreground">{String(node.protocol ?? "").toUpperCase()}</span>
      <span className="group-hover:hidden">
        <DelayLabel delay={delay} />
      </span>
      <button
        type="button"
        onClick={connect}
        className="hidden rounded-md bg-primary px-2 py-0.5 text-[11px] text-primary-foreground group-hover:block"
      >
        {label}
      </button>
    </div>
  );
});

// The scrolled part of the list. It owns the virtualizer, so scrolling renders it alone and not the whole column.
function VirtualRows({ rows, renderRow }: { rows: Row[]; renderRow: (row: Row) => ReactNode }) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => ROW_HEIGHT[rows[i].kind],
    overscan: 8,
  });
  return (
    <div ref={scroller} data-testid="node-list" className="mt-1 min-h-0 flex-1 overflow-y-auto px-2 pb-3">
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            style={{ position: "absolute", top: 0, left: 0, right: 0, height: item.size, transform: `translateY(${item.start}px)` }}
          >
            {renderRow(rows[item.index])}
          </div>
        ))}
      </div>
    </div>
  );
}

export function NodeSidebar({ onConnect, onViewChange }: NodeSidebarProps) {
  const { t, language } = useLanguage();
  const nameOf = useCountryName();
  const { groupedNodes, loading, hasNodes, fetchSubscription } = useSubscription();
  const { delays, testing, runTest } = useDelayTests(hasNodes);
  const [tab, setTab] = useState<"countries" | "advanced">("countries");
  const [search, setSearch] = useState("");
  const [expanded, setExpanded] = useState<string | null>(null);
  const [protocol, setProtocol] = useState<string | null>(null);

  const fastest = useMemo(() => fastestNode(groupedNodes, delays), [groupedNodes, delays]);
  const best = useMemo(() => bestNodes(groupedNodes, delays), [groupedNodes, delays]);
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

  // One function for every node row, calling the latest handler.
  const latestConnect = useRef(onConnect);
  latestConnect.current = onConnect;
  const connectNode = useCallback(
    (country: CountryRecord, node: NodeRecord) => latestConnect.current(locationOf(country), node),
    [],
  );

  const refresh = async () => {
    await fetchSubscription();
    setTimeout(() => void runTest(), 1000);
  };

  const connectCountry = (country: CountryRecord, nodes: NodeRecord[]) => {
    if (nodes.length === 0) return;
    const all = groupedNodes?.nodesByCountry[country.code] ?? nodes;
    onConnect(locationOf(country), best.get(country.code)?.node ?? all[0]);
  };

  const renderRow = (row: Row) => {
    if (row.kind === "fastest") {
      return (
        <button
          type="button"
          data-testid="fastest-row"
          onClick={() => (fastest && "node" in fastest ? onConnect(locationOf(fastest.country), fastest.node) : onConnect())}
          className="flex h-full w-full items-center gap-3 rounded-lg px-2 text-sm hover:bg-muted/60"
        >
          <span className="w-5 text-center">⚡</span>
          <span className="min-w-0 flex-1 break-words text-left font-medium leading-tight text-foreground">{t("fastest_country")}</span>
          <span className="text-xs" data-testid="fastest-delay">
            {testing ? "..." : fastest === null ? null : fastest.delay > 0 ? <span className="text-accent">{fastest.delay}ms</span> : t("delay_timeout")}
          </span>
        </button>
      );
    }
    if (row.kind === "country") {
      const bestDelay = best.get(row.country.code)?.delay;
      const open = expanded === row.country.code;
      return (
        <div
          data-testid="country-row"
          data-code={row.country.code}
          onClick={() => setExpanded(open ? null : row.country.code)}
          onDoubleClick={() => connectCountry(row.country, row.nodes)}
          className={cn("flex h-full cursor-pointer select-none items-center gap-3 rounded-lg px-2 text-sm hover:bg-muted/60", open && "bg-muted/40")}
        >
          <FlagIcon code={row.country.code} size={20} />
          <span className="min-w-0 flex-1 truncate text-foreground">{nameOf(row.country.code, row.country.name)}</span>
          {bestDelay !== undefined && (
            <span className={cn("text-xs tabular-nums", toneClass[countryDelayTone(bestDelay)])}>{bestDelay}ms</span>
          )}
          <span className="text-xs text-muted-foreground">{row.nodes.length}</span>
          <ChevronRight className={cn("h-4 w-4 text-muted-foreground transition-transform", open && "rotate-90")} />
        </div>
      );
    }
    return (
      <NodeRow
        country={row.country}
        node={row.node}
        delay={delays[row.node.name]}
        label={t("connect")}
        onConnect={connectNode}
      />
    );
  };

  const stats = groupedNodes?.protocolStats ?? [];
  return (
    <aside data-testid="node-sidebar" className="flex h-full w-[260px] shrink-0 flex-col border-r border-border bg-card/70 pt-10 backdrop-blur-xl">
      <div className="flex items-center gap-2 px-4 pb-3">
        <img src={appIconPath} alt="Logo" {...appIconSizes.sidebarLogo} />
        <span className="font-semibold text-foreground">{appConfig.displayName}</span>
      </div>
      <div className="relative px-3">
        <Search className="pointer-events-none absolute left-6 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
        <Input
          data-testid="node-search"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder={t("search_placeholder")}
          className="pl-9 pr-16"
        />
        <span className="pointer-events-none absolute right-6 top-1/2 -translate-y-1/2 text-[10px] text-muted-foreground">ctrl + F</span>
      </div>
      <div className="mt-3 flex flex-col gap-1 px-3">
        {(
          [
            ["countries", Globe, t("countries"), "ctrl + 2"],
            ["advanced", SlidersHorizontal, t("advanced_settings"), "ctrl + 3"],
          ] as const
        ).map(([id, Icon, label, hint]) => (
          <button
            key={id}
            type="button"
            data-testid={`tab-${id}`}
            onClick={() => setTab(id)}
            className={cn(
              "flex items-center gap-2 rounded-lg border-l-2 px-3 py-1.5 text-sm",
              tab === id ? "border-primary bg-muted/60 text-foreground" : "border-transparent text-muted-foreground hover:text-foreground",
            )}
          >
            <Icon className="h-4 w-4" />
            <span className="flex-1 text-left">{label}</span>
            <span className="text-[10px] text-muted-foreground">{hint}</span>
          </button>
        ))}
      </div>
      <div className="mt-2 flex flex-wrap gap-x-2 gap-y-1 px-4 text-[11px]">
        <button type="button" onClick={() => setProtocol(null)} className={cn("text-muted-foreground", protocol === null && "text-foreground underline underline-offset-4")}>
          {t("all")} ({groupedNodes?.totalCount ?? 0})
        </button>
        {stats.slice(0, 4).map((s) => (
          <button
            key={s.protocol}
            type="button"
            onClick={() => setProtocol(s.protocol)}
            className={cn("text-muted-foreground", protocol === s.protocol && "text-foreground underline underline-offset-4")}
          >
            {s.protocol.toUpperCase()} ({s.count})
          </button>
        ))}
      </div>
      {/* The turning border is the wrapper's conic gradient showing through a 1 px gap around the button. */}
      <div className="rotating-border-gradient mx-3 mt-3 rounded-xl p-px" data-testid="shop-teaser">
        <button
          type="button"
          onClick={() => onViewChange("shop")}
          className="flex w-full items-center gap-3 rounded-[11px] bg-background bg-gradient-to-r from-primary/15 to-accent/10 px-3 py-2 text-left ring-1 ring-inset ring-primary/25"
        >
          <Globe className="h-6 w-6 shrink-0 animate-pulse text-primary" />
          <span className="flex-1 text-xs leading-tight">
            <span className="block font-semibold text-foreground">{t("get_worldwide")}</span>
            <span className="text-muted-foreground">{t("coverage_vpn_plus")}</span>
          </span>
          <ChevronRight className="h-4 w-4 shrink-0 text-muted-foreground" />
        </button>
      </div>
      {tab === "advanced" ? (
        <div className="mt-2 flex-1 overflow-y-auto">
          <ConnectionModePanel />
        </div>
      ) : (
        <>
          <div className="mt-3 flex items-center gap-1 px-4 text-xs text-muted-foreground">
            <span className="flex-1" data-testid="countries-caption">
              {t("countries")} ({listed.length})
            </span>
            <button type="button" title={t("refresh_nodes")} disabled={loading} onClick={refresh} className="rounded p-1 hover:bg-muted disabled:opacity-50">
              <RefreshCw className={cn("h-3.5 w-3.5", loading && "animate-spin")} />
            </button>
            <button type="button" title={t("test_delay")} data-testid="test-delay" disabled={testing} onClick={() => void runTest()} className="rounded p-1 hover:bg-muted disabled:opacity-50">
              <Zap className={cn("h-3.5 w-3.5", testing && "animate-spin")} />
            </button>
          </div>
          {!hasNodes && loading && (
            <div className="flex flex-col items-center gap-2 py-8 text-sm text-muted-foreground">
              <Loader2 className="h-5 w-5 animate-spin" />
              {t("loading_nodes")}
            </div>
          )}
          {!hasNodes && !loading && (
            <div className="flex flex-col items-center gap-2 px-4 py-8 text-center" data-testid="nodes-empty">
              <Server className="h-8 w-8 text-muted-foreground" />
              <p className="text-sm text-foreground">{t("no_nodes")}</p>
              <p className="text-xs text-muted-foreground">{t("no_nodes_hint")}</p>
              <Button size="sm" className="mt-2" onClick={() => onViewChange("shop")}>
                {t("go_to_shop")}
              </Button>
            </div>
          )}
          <VirtualRows rows={rows} renderRow={renderRow} />
        </>
      )}
    </aside>
  );
}
