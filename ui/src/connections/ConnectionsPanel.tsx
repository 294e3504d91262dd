// Live view of the core's connections: polled every two seconds while open, with rates, filter and close; only the
// rows in view are drawn.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useMeasuredVirtualizer } from "../ui/useMeasuredVirtualizer";
import { ArrowDown, ArrowUp, Loader2, RefreshCw, Search, Trash2, XCircle } from "lucide-react";
import { connectionCommands } from "../bridge/commands";
import { DashboardPanelFrame, PanelHeader } from "../settings/DashboardPanelFrame";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { Input } from "../ui/Input";
import { ConnectionItem } from "./ConnectionItem";
import { POLL_INTERVAL_MS, applyPoll, emptyPollState, formatSize, shownConnections, type ConnectionRow, type PollState } from "./connectionRates";
import { useLanguage } from "../i18n/LanguageProvider";
import { useWindowVisibility } from "../dashboard/useWindowVisibility";

type Tab = "active" | "closed";

export function ConnectionsPanel({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  const [state, setState] = useState<PollState>(emptyPollState);
  const [tab, setTab] = useState<Tab>("active");
  const [search, setSearch] = useState("");
  const [closingAll, setClosingAll] = useState(false);
  const stateRef = useRef(state);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const live = useRef(true);
  const handlers = useRef(new Map<string, () => void>());

  // False after a pause: the next poll's growth is not that of one interval.
  const timed = useRef(true);
  const poll = useCallback(async () => {
    try {
      const reply = await connectionCommands.getConnections();
      if (!live.current) return;
      const next = applyPoll(stateRef.current, reply ?? {}, timed.current);
      timed.current = true;
      stateRef.current = next;
      // Handlers of connections that are gone are dropped, so the cache stays as small as the list.
      for (const id of handlers.current.keys()) if (!next.previous.has(id)) handlers.current.delete(id);
      setState(next);
    } catch {
      // Shown values stay until a poll succeeds.
    }
  }, []);

  // Polled only while the window is shown: hidden, the back end is asked for nothing; shown again, the panel
  // polls at once and goes on.
  const { isVisible } = useWindowVisibility();
  const paused = useRef(false);
  useEffect(() => {
    live.current = true;
    if (!isVisible) {
      paused.current = true;
      return () => {
        live.current = false;
      };
    }
    if (timer.current === null) {
      if (paused.current) timed.current = false;
      paused.current = false;
      void poll();
      timer.current = setInterval(() => void poll(), POLL_INTERVAL_MS);
    }
    return () => {
      live.current = false;
      if (timer.current !== null) clearInterval(timer.current);
      timer.current = null;
    };
  }, [poll, isVisible]);

  const closeHandler = useCallback(
    (id: string) => {
      let handler = handlers.current.get(id);
      if (!handler) {
        handler = () => {
          connectionCommands.closeConnection(id).then(
            () => poll(),
            () => {},
          );
        };
        handlers.current.set(id, handler);
      }
      return handler;
    },
    [poll],
  );

  const closeAll = async () => {
    setClosingAll(true);
    try {
      await connectionCommands.closeAllConnections();
      await poll();
    } catch {
      // Not shown.
    }
    setClosingAll(false);
  };

  const clearClosed = () => {
    const next = { ...stateRef.current, closed: [] };
    stateRef.current = next;
    setState(next);
  };

  const shown = useMemo(
    () => shownConnections(tab === "active" ? state.active : state.closed, search),
    [tab, state.active, state.closed, search],
  );

  const empty = t(search ? "no_matching_connections" : tab === "active" ? "no_active_connections" : "no_closed_connections");

  return (
    <DashboardPanelFrame testId="connections-panel">
      <PanelHeader
        title={t("connections_title")}
        onClose={onClose}
      >
        <span className="flex items-center gap-1 text-xs text-muted-foreground" data-testid="download-total">
          <ArrowDown className="h-3.5 w-3.5 text-accent" />
          {formatSize(state.downloadTotal)}
        </span>
        <span className="flex items-center gap-1 text-xs text-muted-foreground" data-testid="upload-total">
          <ArrowUp className="h-3.5 w-3.5 text-primary" />
          {formatSize(state.uploadTotal)}
        </span>
        <Button variant="secondary" size="sm" data-testid="close-all" disabled={closingAll || state.active.length === 0} onClick={() => void closeAll()}>
          {closingAll ? <Loader2 className="mr-1.5 h-3.5 w-3.5 animate-spin" /> : <XCircle className="mr-1.5 h-3.5 w-3.5" />}
          {t("close_all")}
        </Button>
      </PanelHeader>
      <div className="flex shrink-0 items-center gap-3 px-8 py-4">
        <div className="flex shrink-0 rounded-lg bg-secondary/60 p-1 text-xs">
          {(
            [
              ["active", t("active_count", { count: state.active.length })],
              ["closed", t("closed_count", { count: state.closed.length })],
            ] as const
          ).map(([value, label]) => (
            <button
              key={value}
              type="button"
              data-testid={`tab-${value}`}
              onClick={() => setTab(value)}
              className={cn(
                "rounded-md px-3 py-1.5 font-medium transition-colors",
                tab === value ? "bg-primary text-on-primary" : "text-muted-foreground hover:text-foreground",
              )}
            >
              {label}
            </button>
          ))}
        </div>
        <Input
          data-testid="connections-search"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder={t("search_connections")}
          startIcon={<Search className="h-4 w-4" />}
          className="h-9"
        />
        {tab === "closed" && state.closed.length > 0 && (
          <Button variant="ghost" size="sm" data-testid="clear-closed" onClick={clearClosed}>
            <Trash2 className="mr-1.5 h-3.5 w-3.5" />
            {t("clear")}
          </Button>
        )}
      </div>
      <ConnectionRows rows={shown} closeHandler={closeHandler} isClosed={tab === "closed"}>
        <div className="flex h-full flex-col items-center justify-center gap-3 text-sm text-muted-foreground">
          <RefreshCw className="h-8 w-8 opacity-30" />
          <span data-testid="connections-empty">{empty}</span>
        </div>
      </ConnectionRows>
    </DashboardPanelFrame>
  );
}

// A row's height before it is measured (one line of badges), and the room between rows.
const ROW_ESTIMATE = 62;
const ROW_GAP = 8;

// The scrolled list. Only the rows in view and a few beyond are in the page: the list changes with every poll under
// churn, and a row out of view costs nothing then. The rows in the page are kept by place, not by connection: under
// churn the order moves with every poll, and a place that now shows another connection only changes its texts
// instead of a row being torn down and a new one built. The virtualizer also keeps every key's measured size for
// good: keyed by connection, that grew with each connection ever shown. `children` shows when there are no rows.
function ConnectionRows({
  rows,
  closeHandler,
  isClosed,
  children,
}: {
  rows: ConnectionRow[];
  closeHandler: (id: string) => () => void;
  isClosed: boolean;
  children: ReactNode;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useMeasuredVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_ESTIMATE,
    gap: ROW_GAP,
    overscan: 4,
  });
  return (
    <div ref={scroller} className="custom-scrollbar flex-1 overflow-y-auto px-8 pb-6" data-testid="connections-list">
      {rows.length === 0 ? (
        children
      ) : (
        <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index];
            return (
              <div
                key={item.key}
                data-index={item.index}
                ref={virtualizer.measureElement}
                style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)` }}
              >
                <ConnectionItem connection={row} onClose={closeHandler(row.id)} isClosed={isClosed} />
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
