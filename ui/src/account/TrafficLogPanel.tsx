// Traffic per day as upload and download bars scaled to the busiest day, with the totals of the period.
import { useMemo, useState, type ReactNode } from "react";
import { ArrowDown, ArrowUp, BarChart3, Calendar } from "lucide-react";
import { TrafficLogSkeleton } from "../ui/Skeletons";
import { cn } from "../ui/cn";
import { useIsMobile } from "../ui/useIsMobile";
import { accountApi } from "./api";
import { usePanelData } from "./usePanelData";
import { formatTraffic } from "./format";
import { PanelFrame } from "./PanelFrame";
import { barPercent, groupTrafficByDay } from "./trafficDays";
import type { TrafficRecord } from "./types";
import { useLanguage } from "../i18n/LanguageProvider";

function TotalTile({ icon, label, value, strong, testId }: { icon: ReactNode; label: string; value: string; strong?: boolean; testId: string }) {
  return (
    <div className="min-w-0 rounded-xl border border-white/5 bg-muted/30 p-3">
      {/* A long label (German) goes on over two lines rather than be cut. */}
      <div className="mb-1 flex items-start gap-1.5 text-xs text-muted-foreground">
        <span className="mt-px shrink-0">{icon}</span>
        <span className="min-w-0 label-wrap">{label}</span>
      </div>
      <p data-testid={testId} title={value} className={cn("truncate text-base font-bold", strong && "text-primary")}>
        {value}
      </p>
    </div>
  );
}

// One row of a day's bars, as three cells of the day's grid: the label column takes its widest word, so that a
// label reads whole in every language and both bars start at one edge.
function Bar({ icon, label, value, scale, gradient }: { icon: ReactNode; label: string; value: number; scale: number; gradient: string }) {
  return (
    <>
      <span className="flex items-center gap-1 whitespace-nowrap text-muted-foreground">
        {icon}
        {label}
      </span>
      <div className="h-2 min-w-0 overflow-hidden rounded-full bg-muted/60">
        <div data-testid="traffic-bar" className={cn("h-full rounded-full bg-gradient-to-r transition-[width] duration-500", gradient)} style={{ width: `${barPercent(value, scale)}%` }} />
      </div>
      <span className="whitespace-nowrap text-right tabular-nums text-muted-foreground">{formatTraffic(value)}</span>
    </>
  );
}

export function TrafficLogPanel({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  const narrow = useIsMobile();
  const [records, setRecords] = useState<TrafficRecord[]>([]);
  const { loading, load } = usePanelData(
    accountApi.getTrafficLog,
    (reply) => setRecords(Array.isArray(reply) ? reply : []),
    "traffic_log",
  );

  const summary = useMemo(() => groupTrafficByDay(records), [records]);
  const up = <ArrowUp className="h-3.5 w-3.5 text-green-500" />;
  const down = <ArrowDown className="h-3.5 w-3.5 text-blue-500" />;

  return (
    <PanelFrame
      icon={BarChart3}
      title={t("traffic_logs")}
      loading={loading}
      onRefresh={() => void load()}
      onClose={onClose}
      testId="traffic-log-panel"
      belowHeader={
        <div className={cn("grid shrink-0 grid-cols-3 pt-4", narrow ? "gap-2 px-4" : "gap-3 px-8")}>
          <TotalTile icon={up} label={t("total_upload")} value={formatTraffic(summary.upload)} testId="traffic-total-upload" />
          <TotalTile icon={down} label={t("total_download")} value={formatTraffic(summary.download)} testId="traffic-total-download" />
          <TotalTile icon={<BarChart3 className="h-3.5 w-3.5 text-primary" />} label={t("total_traffic")} value={formatTraffic(summary.total)} strong testId="traffic-total" />
        </div>
      }
    >
      {loading ? (
        <TrafficLogSkeleton />
      ) : summary.days.length === 0 ? (
        <p data-testid="traffic-empty" className="py-16 text-center text-sm text-muted-foreground">
          {t("no_traffic_records")}
        </p>
      ) : (
        <div className="space-y-3">
          {summary.days.map((day) => (
            <div key={day.key} data-testid="traffic-day" data-day={day.key} className="space-y-2 rounded-xl border border-white/5 bg-muted/30 p-4">
              <div className="flex items-center justify-between gap-3">
                <div className="flex items-center gap-2">
                  <Calendar className="h-4 w-4 text-muted-foreground" />
                  <span className="font-medium">{day.key}</span>
                  <span className="text-xs text-muted-foreground">({day.label})</span>
                </div>
                <span data-testid="traffic-day-total" className="font-bold text-primary">
                  {formatTraffic(day.total)}
                </span>
              </div>
              <div className="grid grid-cols-[auto_minmax(0,1fr)_auto] items-center gap-x-3 gap-y-2 text-xs">
                <Bar icon={up} label={t("upload")} value={day.upload} scale={summary.scale} gradient="from-green-500/70 to-green-400" />
                <Bar icon={down} label={t("download")} value={day.download} scale={summary.scale} gradient="from-blue-500/70 to-blue-400" />
              </div>
            </div>
          ))}
        </div>
      )}
    </PanelFrame>
  );
}
