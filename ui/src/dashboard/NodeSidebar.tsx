// The dashboard's left column: search, protocol filter, countries with live delays, and the connect entry points.
import { ChevronRight, Globe, Loader2, RefreshCw, Search, Server, SlidersHorizontal, Zap } from "lucide-react";
import { appConfig, appIconPath, appIconSizes } from "../config";
import { backendText } from "../feedback/errorMapper";
import { useLanguage } from "../i18n/LanguageProvider";
import { Button } from "../ui/Button";
import { Input } from "../ui/Input";
import { cn } from "../ui/cn";
import { ConnectionModePanel } from "./ConnectionModePanel";
import type { LocationRecord, NodeRecord } from "./connect";
import { CountryRow, FastestRow, NodeRow, VirtualRows, type Row } from "./NodeRows";
import { useNodeSidebar } from "./useNodeSidebar";

export interface NodeSidebarProps {
  onConnect: (location?: LocationRecord, node?: NodeRecord) => void;
  onViewChange: (view: string) => void;
}

// The column's frame holds the room under the window's title strip, and the column scrolls below it, so that what
// scrolls up never passes under the window's buttons there.
export function NodeSidebar(props: NodeSidebarProps) {
  return (
    <div className="flex h-full w-[260px] shrink-0 flex-col border-r border-border bg-card/70 pt-10 backdrop-blur-xl">
      <NodeColumn {...props} />
    </div>
  );
}

function NodeColumn({ onConnect, onViewChange }: NodeSidebarProps) {
  const { t } = useLanguage();
  const side = useNodeSidebar(onConnect);

  const renderRow = (row: Row) => {
    if (row.kind === "fastest") return <FastestRow fastest={side.fastest} testing={side.testing} onConnect={side.connectFastest} />;
    if (row.kind === "country") {
      return (
        <CountryRow
          country={row.country}
          nodes={row.nodes}
          bestDelay={side.best.get(row.country.code)?.delay}
          timedOut={side.best.get(row.country.code)?.timedOut ?? false}
          open={side.expanded === row.country.code}
          onToggle={side.toggleCountry}
          onConnect={side.connectCountry}
        />
      );
    }
    return <NodeRow country={row.country} node={row.node} delay={side.delays[row.node.name]} label={t("connect")} onConnect={side.connectNode} />;
  };

  const stats = side.groupedNodes?.protocolStats ?? [];
  return (
    <aside data-testid="node-sidebar" className="flex min-h-0 flex-1 flex-col overflow-y-auto">
      <div className="flex items-center gap-2 px-4 pb-3">
        <img src={appIconPath} alt="Logo" {...appIconSizes.sidebarLogo} />
        <span className="font-semibold text-foreground">{appConfig.displayName}</span>
      </div>
      <div className="relative px-3">
        <Search className="pointer-events-none absolute left-6 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
        <Input
          data-testid="node-search"
          value={side.search}
          onChange={(e) => side.setSearch(e.target.value)}
          placeholder={t("search_placeholder")}
          // Where the smallest scale cuts the hint text, its whole text is the tooltip.
          title={t("search_placeholder")}
          // The hint's room in the field's own font (64 px at 14 px), so that it grows with the text where the engine
          // holds the text at 11 px on screen.
          className="text-ellipsis pl-9 pr-[calc(64em/14)]"
        />
        <span className="pointer-events-none absolute right-6 top-1/2 -translate-y-1/2 whitespace-nowrap text-[10px] text-muted-foreground">ctrl + F</span>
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
            onClick={() => side.setTab(id)}
            className={cn(
              "flex flex-wrap items-center gap-x-2 rounded-lg border-l-2 px-3 py-1.5 text-sm",
              side.tab === id ? "border-primary bg-muted/60 text-foreground" : "border-transparent text-muted-foreground hover:text-foreground",
            )}
          >
            {/* Where the label's longest word and the hint do not fit on one line, the hint goes under the label. Not
                hyphenated: a syllable would then be the widest part, and a short word would break beside its hint. */}
            <span className="flex flex-1 items-center gap-2">
              <Icon className="h-4 w-4 shrink-0" />
              <span className="flex-1 text-left wrap-break-word">{label}</span>
            </span>
            <span className="ml-auto shrink-0 whitespace-nowrap text-[10px] text-muted-foreground">{hint}</span>
          </button>
        ))}
      </div>
      <div className="mt-2 flex flex-wrap gap-x-2 gap-y-1 px-4 text-[11px]">
        <button type="button" onClick={() => side.setProtocol(null)} className={cn("text-muted-foreground", side.protocol === null && "text-foreground underline underline-offset-4")}>
          {t("all")} ({side.groupedNodes?.totalCount ?? 0})
        </button>
        {stats.slice(0, 4).map((s) => (
          <button
            key={s.protocol}
            type="button"
            onClick={() => side.setProtocol(s.protocol)}
            className={cn("text-muted-foreground", side.protocol === s.protocol && "text-foreground underline underline-offset-4")}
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
      {side.tab === "advanced" ? (
        <div className="mt-2 flex-1 overflow-y-auto">
          <ConnectionModePanel />
        </div>
      ) : (
        <>
          <div className="mt-3 flex items-center gap-1 px-4 text-xs text-muted-foreground">
            <span className="flex-1" data-testid="countries-caption">
              {t("countries")} ({side.listed.length})
            </span>
            <button type="button" title={t("refresh_nodes")} disabled={side.loading} onClick={side.refresh} className="rounded p-1 hover:bg-muted disabled:opacity-50">
              <RefreshCw className={cn("h-3.5 w-3.5", side.loading && "animate-spin")} />
            </button>
            <button type="button" title={t("test_delay")} data-testid="test-delay" disabled={side.testing} onClick={() => void side.runTest()} className="rounded p-1 hover:bg-muted disabled:opacity-50">
              <Zap className={cn("h-3.5 w-3.5", side.testing && "animate-spin")} />
            </button>
          </div>
          {side.cut && (
            <div role="status" className="mx-3 mb-1 rounded-lg border border-warning/30 bg-warning/10 px-3 py-2 text-xs" data-testid="delay-test-cut">
              <p className="text-foreground">{backendText(side.cut, t)}</p>
              <p className="text-muted-foreground">{t("delay_test_retry_later")}</p>
            </div>
          )}
          {side.nodesPending && (
            <div className="flex flex-col items-center gap-2 py-8 text-sm text-muted-foreground" data-testid="nodes-loading">
              <Loader2 className="h-5 w-5 animate-spin" />
              {t("loading_nodes")}
            </div>
          )}
          {side.noPlan && (
            <div className="flex flex-col items-center gap-2 px-4 py-8 text-center" data-testid="nodes-empty">
              <Server className="h-8 w-8 text-muted-foreground" />
              <p className="text-sm text-foreground">{t("no_nodes")}</p>
              <p className="text-xs text-muted-foreground">{t("no_nodes_hint")}</p>
              <Button size="sm" className="mt-2" onClick={() => onViewChange("shop")}>
                {t("go_to_shop")}
              </Button>
            </div>
          )}
          {!side.hasNodes && !side.nodesPending && !side.noPlan && (
            // A plan, but no nodes came: the download failed, which a shop would not mend.
            <div className="flex flex-col items-center gap-2 px-4 py-8 text-center" data-testid="nodes-not-loaded">
              <Server className="h-8 w-8 text-muted-foreground" />
              <p className="text-sm text-foreground">{t("no_nodes")}</p>
              <p className="text-xs text-muted-foreground">{t("subscription_not_loaded")}</p>
              <Button size="sm" className="mt-2" onClick={side.refresh}>
                {t("retry")}
              </Button>
            </div>
          )}
          {side.hasNodes && side.listed.length === 0 && (
            <p className="px-4 py-6 text-center text-sm text-muted-foreground" data-testid="nodes-no-match">
              {t("no_servers_found")}
            </p>
          )}
          <VirtualRows rows={side.rows} renderRow={renderRow} />
        </>
      )}
    </aside>
  );
}
