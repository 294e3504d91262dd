// Live speed graph of the status strip: runs the back end's traffic emitter while connected.
import { memo, useEffect, useRef, useState } from "react";
import { ArrowDown, ArrowUp } from "lucide-react";
import { invoke, listen } from "../bridge";
import { cn } from "../ui/cn";
import {
  CHART_HEIGHT,
  CHART_WIDTH,
  INITIAL_PEAK,
  emptySeries,
  nextPeak,
  nextView,
  proxySpeeds,
  pushSample,
  type ChartPaths,
  type ConnectionTotals,
  type ProxyTotalsState,
  type Sample,
  type Speeds,
  type TrafficView,
} from "./traffic";
import { useWindowVisibility } from "./useWindowVisibility";
import { useLanguage } from "../i18n/LanguageProvider";

export type TrafficMode = "all" | "proxy";

export function TrafficStats({
  upload,
  download,
  mode,
  onModeChange,
}: {
  upload: number;
  download: number;
  mode: TrafficMode;
  onModeChange: (mode: TrafficMode) => void;
}) {
  const { t } = useLanguage();
  return (
    <div className="flex flex-wrap items-center gap-x-2 gap-y-0.5 whitespace-nowrap text-xs">
      {/* Each part keeps to one line; where the row is too narrow the rates move under the label whole. */}
      <span className="max-w-full truncate text-muted-foreground" title={t("live_traffic")}>
        {t("live_traffic")}
      </span>
      <button
        type="button"
        data-testid="traffic-mode"
        title={mode === "all" ? t("traffic_show_proxy_only") : t("traffic_show_all")}
        onClick={() => onModeChange(mode === "all" ? "proxy" : "all")}
        className={cn("shrink-0 rounded px-1.5 py-0.5", mode === "all" ? "bg-muted text-muted-foreground" : "bg-primary/15 text-primary")}
      >
        {mode === "all" ? t("traffic_all") : t("traffic_proxy")}
      </button>
      <span className="ml-auto flex shrink-0 items-center gap-1 tabular-nums text-accent" data-testid="traffic-download">
        <ArrowDown className="h-3 w-3" />
        {Math.round(download)} KB/s
      </span>
      <span className="flex shrink-0 items-center gap-1 tabular-nums text-primary" data-testid="traffic-upload">
        <ArrowUp className="h-3 w-3" />
        {Math.round(upload)} KB/s
      </span>
    </div>
  );
}

export const TrafficChart = memo(function TrafficChart({ paths }: { paths: ChartPaths }) {
  return (
    <svg viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`} preserveAspectRatio="none" className="h-full w-full" data-testid="traffic-chart">
      <defs>
        <linearGradient id="tg-down" x1="0" y1="0" x2="0" y2="1">
          <stop offset="5%" stopColor="#10b981" stopOpacity={0.4} />
          <stop offset="95%" stopColor="#10b981" stopOpacity={0} />
        </linearGradient>
        <linearGradient id="tg-up" x1="0" y1="0" x2="0" y2="1">
          <stop offset="5%" stopColor="#6d4aff" stopOpacity={0.4} />
          <stop offset="95%" stopColor="#6d4aff" stopOpacity={0} />
        </linearGradient>
      </defs>
      {[0.25, 0.5, 0.75].map((f) => (
        <line key={f} x1={0} x2={CHART_WIDTH} y1={CHART_HEIGHT * f} y2={CHART_HEIGHT * f} stroke="currentColor" strokeOpacity={0.08} />
      ))}
      <path d={paths.downFill} fill="url(#tg-down)" />
      <path d={paths.downLine} fill="none" stroke="#10b981" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
      <path d={paths.upFill} fill="url(#tg-up)" />
      <path d={paths.upLine} fill="none" stroke="#6d4aff" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
    </svg>
  );
});

interface ConnectionsReply {
  connections?: ConnectionTotals[] | null;
}

const NO_SPEEDS: Speeds = { upload: 0, download: 0 };
const firstView = () => nextView(null, emptySeries(), INITIAL_PEAK, NO_SPEEDS);

// `covered`: a panel lies over the graph. Samples still go into the series, so that the graph has no gap when the
// panel closes, but nothing is drawn under the panel: each drawing there repaints the panel over it too.
export function TrafficGraph({ isConnected, covered = false }: { isConnected: boolean; covered?: boolean }) {
  const [view, setView] = useState<TrafficView>(firstView);
  const [mode, setMode] = useState<TrafficMode>("all");
  const { isVisible: visible } = useWindowVisibility();
  // The series and its peak live outside React: a sample renders the graph only when what it shows changed.
  const kept = useRef({
    series: emptySeries() as Sample[],
    peak: INITIAL_PEAK,
    lastAll: NO_SPEEDS,
    lastProxy: NO_SPEEDS,
    // The speeds of the last sample, drawn when the graph is uncovered.
    lastUsed: NO_SPEEDS,
    mode: "all" as TrafficMode,
    covered: false,
    visible: true,
    // Connected but stopped while the window was hidden.
    paused: false,
    proxyState: { time: null, totals: new Map() } as ProxyTotalsState,
  });
  kept.current.mode = mode;
  kept.current.visible = visible;
  kept.current.covered = covered;

  // While the window is hidden the stream is stopped, so that the back end fetches nothing nobody sees; shown
  // again, it starts anew and the graph goes on from the series it held.
  const live = isConnected && visible;
  useEffect(() => {
    const k = kept.current;
    let active = true;
    let unlisten: (() => void) | null = null;
    const show = (speeds: Speeds) => {
      k.lastUsed = speeds;
      if (!k.covered) setView((shown) => nextView(shown, k.series, k.peak, speeds));
    };
    if (live) {
      // The first speeds after a pause are the average over all of it, not the current ones.
      let skipFirst = k.paused;
      if (k.paused) k.proxyState = { time: null, totals: new Map() };
      k.paused = false;
      invoke("start_traffic_events")
        .catch(() => {})
        .then(() => {
          if (!active) return;
          unlisten = listen<{ upload_speed?: number; download_speed?: number }>("traffic-update", async (e) => {
            if (!active || !k.visible) return;
            if (skipFirst) {
              skipFirst = false;
              return;
            }
            const all = { upload: (Number(e.payload?.upload_speed) || 0) / 1024, download: (Number(e.payload?.download_speed) || 0) / 1024 };
            k.lastAll = all;
            let used = all;
            if (k.mode === "proxy") {
              try {
                const reply = await invoke<ConnectionsReply>("get_connections");
                const next = proxySpeeds(reply?.connections ?? [], k.proxyState, Date.now());
                k.proxyState = next.state;
                k.lastProxy = next.speeds;
              } catch {
                // The last proxy-only speeds stand in for this sample.
              }
              if (!active) return;
              used = k.lastProxy;
            }
            k.series = pushSample(k.series, { time: Date.now(), ...used });
            k.peak = nextPeak(k.peak, used.upload, used.download);
            show(used);
          });
        });
    } else if (isConnected) {
      // Hidden while connected: the series and its peak stay as they were.
      k.paused = true;
      invoke("stop_traffic_events").catch(() => {});
    } else {
      k.paused = false;
      invoke("stop_traffic_events").catch(() => {});
      k.series = emptySeries();
      k.peak = INITIAL_PEAK;
      show(NO_SPEEDS);
      k.lastAll = NO_SPEEDS;
      k.lastProxy = NO_SPEEDS;
      k.proxyState = { time: null, totals: new Map() };
    }
    return () => {
      active = false;
      unlisten?.();
    };
  }, [live, isConnected]);

  useEffect(() => () => void invoke("stop_traffic_events").catch(() => {}), []);

  // Uncovered: the samples taken under the panel are drawn at once.
  useEffect(() => {
    const k = kept.current;
    if (!covered) setView((shown) => nextView(shown, k.series, k.peak, k.lastUsed));
  }, [covered]);

  const switchMode = (next: TrafficMode) => {
    const k = kept.current;
    setMode(next);
    k.mode = next;
    k.series = emptySeries();
    k.peak = INITIAL_PEAK;
    const speeds = next === "all" ? k.lastAll : k.lastProxy;
    k.lastUsed = speeds;
    setView((shown) => nextView(shown, k.series, k.peak, speeds));
  };

  return (
    <div className="flex h-full min-w-0 flex-1 flex-col gap-1" data-testid="traffic-graph">
      <TrafficStats upload={view.upload} download={view.download} mode={mode} onModeChange={switchMode} />
      <div className="min-h-0 flex-1 text-foreground">
        <TrafficChart paths={view.paths} />
      </div>
    </div>
  );
}
