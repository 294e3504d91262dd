// Live speed graph of the status strip: runs the back end's traffic emitter while connected.
import { memo, useEffect, useRef, useState } from "react";
import { ArrowDown, ArrowUp } from "lucide-react";
import { invoke, listen } from "../bridge";
import { cn } from "../ui/cn";
import { monotonePath } from "../ui/monotonePath";
import {
  INITIAL_PEAK,
  emptySeries,
  nextPeak,
  proxySpeeds,
  pushSample,
  type ConnectionTotals,
  type ProxyTotalsState,
  type Sample,
  type Speeds,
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
    <div className="flex items-center gap-2 text-xs">
      <span className="text-muted-foreground">{t("live_traffic")}</span>
      <button
        type="button"
        data-testid="traffic-mode"
        title={mode === "all" ? t("traffic_show_proxy_only") : t("traffic_show_all")}
        onClick={() => onModeChange(mode === "all" ? "proxy" : "all")}
        className={cn("rounded px-1.5 py-0.5", mode === "all" ? "bg-muted text-muted-foreground" : "bg-primary/15 text-primary")}
      >
        {mode === "all" ? t("traffic_all") : t("traffic_proxy")}
      </button>
      <span className="ml-auto flex items-center gap-1 text-accent" data-testid="traffic-download">
        <ArrowDown className="h-3 w-3" />
        {Math.round(download)} KB/s
      </span>
      <span className="flex items-center gap-1 text-primary" data-testid="traffic-upload">
        <ArrowUp className="h-3 w-3" />
        {Math.round(upload)} KB/s
      </span>
    </div>
  );
}

const WIDTH = 240;
const HEIGHT = 60;

export const TrafficChart = memo(function TrafficChart({ data, maxValue }: { data: Sample[]; maxValue: number }) {
  const top = Math.max(100, 2 * maxValue);
  const xs = data.map((_, i) => (i / Math.max(1, data.length - 1)) * WIDTH);
  const y = (v: number) => HEIGHT - (Math.min(v, top) / top) * HEIGHT;
  const area = (key: "upload" | "download") => {
    const line = monotonePath(xs, data.map((s) => y(s[key])));
    return { line, fill: `${line}L${WIDTH},${HEIGHT}L0,${HEIGHT}Z` };
  };
  const down = area("download");
  const up = area("upload");
  return (
    <svg viewBox={`0 0 ${WIDTH} ${HEIGHT}`} preserveAspectRatio="none" className="h-full w-full" data-testid="traffic-chart">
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
        <line key={f} x1={0} x2={WIDTH} y1={HEIGHT * f} y2={HEIGHT * f} stroke="currentColor" strokeOpacity={0.08} />
      ))}
      <path d={down.fill} fill="url(#tg-down)" />
      <path d={down.line} fill="none" stroke="#10b981" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
      <path d={up.fill} fill="url(#tg-up)" />
      <path d={up.line} fill="none" stroke="#6d4aff" strokeWidth={1.5} vectorEffect="non-scaling-stroke" />
    </svg>
  );
});

interface ConnectionsReply {
  connections?: ConnectionTotals[] | null;
}

export function TrafficGraph({ isConnected }: { isConnected: boolean }) {
  const [series, setSeries] = useState<Sample[]>(emptySeries);
  const [speeds, setSpeeds] = useState<Speeds>({ upload: 0, download: 0 });
  const [mode, setMode] = useState<TrafficMode>("all");
  const [maxValue, setMaxValue] = useState(INITIAL_PEAK);
  const { isVisible: visible } = useWindowVisibility();
  const kept = useRef({
    lastAll: { upload: 0, download: 0 } as Speeds,
    lastProxy: { upload: 0, download: 0 } as Speeds,
    mode: "all" as TrafficMode,
    visible: true,
    proxyState: { time: null, totals: new Map() } as ProxyTotalsState,
  });
  kept.current.mode = mode;
  kept.current.visible = visible;

  useEffect(() => {
    const k = kept.current;
    let active = true;
    let unlisten: (() => void) | null = null;
    const reset = () => {
      setSeries(emptySeries());
      setSpeeds({ upload: 0, download: 0 });
      setMaxValue(INITIAL_PEAK);
    };
    if (isConnected) {
      invoke("start_traffic_events")
        .catch(() => {})
        .then(() => {
          if (!active) return;
          unlisten = listen<{ upload_speed?: number; download_speed?: number }>("traffic-update", async (e) => {
            if (!active || !k.visible) return;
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
            setSpeeds(used);
            setSeries((s) => pushSample(s, { time: Date.now(), ...used }));
            setMaxValue((peak) => nextPeak(peak, used.upload, used.download));
          });
        });
    } else {
      invoke("stop_traffic_events").catch(() => {});
      reset();
      k.lastAll = { upload: 0, download: 0 };
      k.lastProxy = { upload: 0, download: 0 };
      k.proxyState = { time: null, totals: new Map() };
    }
    return () => {
      active = false;
      unlisten?.();
    };
  }, [isConnected]);

  useEffect(() => () => void invoke("stop_traffic_events").catch(() => {}), []);

  const switchMode = (next: TrafficMode) => {
    setMode(next);
    kept.current.mode = next;
    setSeries(emptySeries());
    setMaxValue(INITIAL_PEAK);
    setSpeeds(next === "all" ? kept.current.lastAll : kept.current.lastProxy);
  };

  return (
    <div className="flex h-full min-w-0 flex-1 flex-col gap-1" data-testid="traffic-graph">
      <TrafficStats upload={speeds.upload} download={speeds.download} mode={mode} onModeChange={switchMode} />
      <div className="min-h-0 flex-1 text-foreground">
        <TrafficChart data={series} maxValue={maxValue} />
      </div>
    </div>
  );
}
