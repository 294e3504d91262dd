// Full-screen sheet with the connection's addresses, live speeds over the last 60 samples and its details.
import { useEffect, useState, type ReactNode } from "react";
import { Animated } from "../ui/Animated";
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Globe, Info, MapPin, Server, Shield } from "lucide-react";
import { invoke, listen } from "../bridge";
import type { IpRecord, LocationRecord, NodeRecord } from "../dashboard/connect";
import { useLanguage } from "../i18n/LanguageProvider";
import { FlagIcon } from "../ui/FlagIcon";
import { cn } from "../ui/cn";
import { useGlassClass } from "./useGlass";
import { formatDuration, formatSpeed, initialSamples, maskLocalIp, pushSpeedSample, type SpeedSample } from "./details";
import { SpeedChart } from "./SpeedChart";
import { placeName } from "../i18n/countries";

export interface ConnectionDetailsPanelProps {
  onClose: () => void;
  connectionTime: number;
  realIp: IpRecord | null;
  proxyIp: IpRecord | null;
  activeLocation: LocationRecord | null;
  activeNode: NodeRecord | null;
  isConnected?: boolean;
}

function DetailRow({ icon, label, value, last = false }: { icon: ReactNode; label: string; value: string; last?: boolean }) {
  return (
    <div className={cn("flex items-center gap-3 py-3", !last && "border-b border-border/60")}>
      <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-primary/10 text-primary">{icon}</span>
      <span className="flex-1 text-sm text-muted-foreground">{label}</span>
      <span className="max-w-[55%] truncate text-right text-sm font-medium text-foreground" title={value}>
        {value}
      </span>
    </div>
  );
}

export function ConnectionDetailsPanel({
  onClose,
  connectionTime,
  realIp,
  proxyIp,
  activeLocation,
  activeNode,
  isConnected = false,
}: ConnectionDetailsPanelProps) {
  const { t, language } = useLanguage();
  const glass = useGlassClass();
  const [samples, setSamples] = useState<SpeedSample[]>(initialSamples);
  const [speeds, setSpeeds] = useState({ upload: 0, download: 0 });

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | null = null;
    const subscribe = () => {
      if (!active) return;
      try {
        unlisten = listen<{ upload_speed?: number; download_speed?: number }>("traffic-update", (e) => {
          if (!active) return;
          const upload = Number(e.payload?.upload_speed) || 0;
          const download = Number(e.payload?.download_speed) || 0;
          setSpeeds({ upload, download });
          setSamples((s) => pushSpeedSample(s, Date.now(), upload, download));
        });
      } catch {
        // No live speeds: the sheet stays at zero.
      }
    };
    let started: Promise<unknown>;
    try {
      started = invoke("start_traffic_events");
    } catch {
      started = Promise.resolve();
    }
    started.then(subscribe, subscribe);
    return () => {
      active = false;
      unlisten?.();
    };
  }, []);

  const city = proxyIp?.city || activeLocation?.id || "-";
  const protocol = activeNode?.protocol ? String(activeNode.protocol).toUpperCase() : "-";

  return (
    <Animated
      data-testid="connection-details"
      className="safe-area-bottom fixed inset-0 z-50 flex flex-col overflow-hidden bg-background"
      initial={{ y: "100%" }}
      animate={{ y: 0 }}
      exit={{ y: "100%" }}
      transition={{ type: "spring", damping: 30, stiffness: 300, mass: 0.8 }}
    >
      <div className="pointer-events-none absolute -left-24 -top-24 h-72 w-72 rounded-full bg-purple-500/10 blur-3xl" />
      <div className="pointer-events-none absolute -bottom-24 -right-24 h-72 w-72 rounded-full bg-blue-500/10 blur-3xl" />
      <div className="safe-area-top relative shrink-0">
      <div className="flex items-center px-4 pb-2 pt-3">
        <button
          type="button"
          aria-label={t("back")}
          data-testid="details-back"
          onClick={onClose}
          className="flex h-9 w-9 items-center justify-center rounded-full bg-card/70 text-foreground"
        >
          <ArrowLeft className="h-5 w-5" />
        </button>
        <h1 className="flex-1 text-center text-base font-semibold text-foreground">{t("connection_details")}</h1>
        <span className="w-9" />
      </div>
      </div>
      <div className="custom-scrollbar relative min-h-0 flex-1 space-y-4 overflow-y-auto px-4 pb-6 pt-2">
        <div className="flex items-center gap-3">
          {activeLocation?.flagCode ? (
            <FlagIcon code={activeLocation.flagCode} size={40} />
          ) : (
            <span className="flex h-10 w-10 items-center justify-center rounded-full bg-muted text-muted-foreground">
              <Globe className="h-5 w-5" />
            </span>
          )}
          <div className="min-w-0 flex-1">
            <p className="truncate font-semibold text-foreground" data-testid="details-country">
              {activeLocation ? placeName(activeLocation.flagCode, activeLocation.country, language) : t("no_server_selected")}
            </p>
            {activeNode && <p className="max-w-[180px] truncate text-xs text-muted-foreground">{activeNode.name}</p>}
          </div>
          {isConnected ? (
            <span className="flex items-center gap-1.5 rounded-full bg-green-500/10 px-3 py-1 text-xs font-medium text-green-500" data-testid="details-status">
              <span className="h-2 w-2 animate-pulse rounded-full bg-green-500" />
              {t("connected_status")}
            </span>
          ) : (
            <span className="flex items-center gap-1.5 rounded-full bg-muted px-3 py-1 text-xs font-medium text-muted-foreground" data-testid="details-status">
              <span className="h-2 w-2 rounded-full bg-muted-foreground" />
              {t("disconnected_status")}
            </span>
          )}
        </div>

        <div className={cn(glass, "flex items-center gap-3 rounded-2xl p-4")}>
          <div className="min-w-0 flex-1">
            <p className="text-[11px] text-muted-foreground">{t("local_ip")}</p>
            <p className="truncate font-mono text-sm text-foreground" data-testid="details-local-ip">
              {maskLocalIp(realIp?.ip)}
            </p>
          </div>
          <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-primary/15 text-primary">
            <ArrowRight className="h-4 w-4" />
          </span>
          <div className="min-w-0 flex-1 text-right">
            <p className="text-[11px] text-muted-foreground">{t("vpn_ip")}</p>
            <p className="truncate font-mono text-sm text-foreground" data-testid="details-vpn-ip">
              {proxyIp?.ip ?? t("fetching")}
            </p>
          </div>
        </div>

        <div className={cn(glass, "rounded-2xl p-4")}>
          <div className="mb-3 flex items-center gap-2">
            <span className="h-4 w-1 rounded-full bg-primary" />
            <h2 className="text-sm font-semibold text-foreground">{t("realtime_speed")}</h2>
          </div>
          <div className="mb-3 grid grid-cols-2 gap-3">
            <div className="rounded-xl bg-green-500/10 p-3">
              <p className="flex items-center gap-1 text-[11px] text-muted-foreground">
                <ArrowDown className="h-3.5 w-3.5 text-green-500" />
                {t("download")}
              </p>
              <p className="mt-1 font-mono text-base font-semibold text-green-500" data-testid="details-download">
                {formatSpeed(speeds.download)}
              </p>
            </div>
            <div className="rounded-xl bg-purple-500/10 p-3">
              <p className="flex items-center gap-1 text-[11px] text-muted-foreground">
                <ArrowUp className="h-3.5 w-3.5 text-purple-500" />
                {t("upload")}
              </p>
              <p className="mt-1 font-mono text-base font-semibold text-purple-500" data-testid="details-upload">
                {formatSpeed(speeds.upload)}
              </p>
            </div>
          </div>
          <SpeedChart samples={samples} />
        </div>

        <div className={cn(glass, "rounded-2xl px-4 py-1")}>
          <DetailRow icon={<Info className="h-4 w-4" />} label={t("connection_duration")} value={formatDuration(connectionTime, t)} />
          <DetailRow icon={<MapPin className="h-4 w-4" />} label={t("location")} value={(activeLocation && placeName(activeLocation.flagCode, activeLocation.country, language)) || "-"} />
          <DetailRow icon={<Globe className="h-4 w-4" />} label={t("city_node")} value={city} />
          <DetailRow icon={<Server className="h-4 w-4" />} label={t("server")} value={activeNode?.name || "-"} />
          <DetailRow icon={<Shield className="h-4 w-4" />} label={t("encryption_protocol")} value={protocol} last />
        </div>
      </div>
    </Animated>
  );
}
