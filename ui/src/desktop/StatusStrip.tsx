// The dashboard's status strip: protected or not, the connection clock, the IPs, country and protocol, and the live
// traffic graph while connected. Where the page's smallest scale leaves its texts no room, it grows a line rather
// than cut them.
import { useRef } from "react";
import type { ConnectionState, IpRecord, LocationRecord, NodeRecord } from "../dashboard/connect";
import { TrafficGraph } from "../dashboard/TrafficGraph";
import { useConnectionClockText } from "../dashboard/useConnectionTime";
import { useLanguage } from "../i18n/LanguageProvider";
import { placeName } from "../i18n/countries";

// The clock keeps its own count and writes its own text, so that nothing renders each second. Its box has a fixed
// size and contains its own layout and paint (room for "100:00:00"): a new time then lays out and repaints the
// clock alone, not the status strip around it.
function ConnectionClock() {
  const element = useRef<HTMLParagraphElement>(null);
  const start = useConnectionClockText(element);
  return (
    <p ref={element} className="mt-1 h-4 w-[9ch] whitespace-nowrap font-mono text-xs leading-4 text-muted-foreground [contain:strict]" data-testid="connection-clock">
      {start}
    </p>
  );
}

// A value cut to its column keeps its whole text as the tooltip.
function Column({ label, value, testId }: { label: string; value: string; testId?: string }) {
  return (
    <div className="min-w-0">
      <p className="text-[11px] text-muted-foreground">{label}</p>
      <p className="max-w-[200px] truncate text-sm font-medium text-foreground" title={value} data-testid={testId}>
        {value}
      </p>
    </div>
  );
}

export interface StatusStripProps {
  connectionState: ConnectionState;
  activeLocation: LocationRecord | null;
  activeNode: NodeRecord | null;
  realIp: IpRecord | null;
  proxyIp: IpRecord | null;
  covered: "" | undefined;
}

export function StatusStrip({ connectionState, activeLocation, activeNode, realIp, proxyIp, covered }: StatusStripProps) {
  const { t, language } = useLanguage();
  return (
    <div data-testid="status-strip" data-covered={covered} className="relative z-10 flex min-h-[120px] flex-wrap items-center gap-x-8 gap-y-2 border-t border-border bg-card/80 px-6 backdrop-blur-xl">
      {connectionState !== "disconnected" ? (
        <>
          {/* Protected only once the connection is up; while it is made the strip says so. */}
          {connectionState === "connected" ? (
            <div className="shrink-0" data-testid="strip-state" data-state="connected">
              <p className="flex items-center gap-2 text-sm font-semibold text-accent">
                <span className="connected-dot h-2 w-2 animate-pulse rounded-full bg-accent" />
                {t("protected")}
              </p>
              <ConnectionClock />
            </div>
          ) : (
            <div className="shrink-0" data-testid="strip-state" data-state="connecting">
              <p className="flex items-center gap-2 text-sm font-semibold text-primary">
                <span className="h-2 w-2 animate-pulse rounded-full bg-primary" />
                {t("connecting_text")}
              </p>
            </div>
          )}
          <Column label={t("vpn_ip")} value={proxyIp?.ip ?? "..."} testId="proxy-ip" />
          <Column label={t("country")} value={placeName(proxyIp?.countryCode, proxyIp?.country, language) || placeName(activeLocation?.flagCode, activeLocation?.country, language) || "..."} />
          <Column label={t("protocol")} value={activeNode?.protocol ? String(activeNode.protocol).toUpperCase() : t("auto_label")} />
          <div className="h-[120px] min-w-0 flex-1 py-3">
            <TrafficGraph isConnected={connectionState === "connected"} covered={covered !== undefined} />
          </div>
        </>
      ) : (
        <>
          <div className="max-w-[220px] shrink-0">
            <p className="flex items-center gap-2 text-sm font-semibold text-destructive">
              <span className="h-2 w-2 rounded-full bg-destructive" />
              {t("unprotected")}
            </p>
            <p className="mt-1 text-xs text-muted-foreground">• {t("encrypt_activity")}</p>
          </div>
          <Column label={t("your_ip")} value={realIp?.ip ?? "..."} testId="real-ip" />
          <Column label={t("country")} value={placeName(realIp?.countryCode, realIp?.country, language) || "..."} />
          <Column label={t("provider")} value={realIp?.isp ?? "..."} />
        </>
      )}
    </div>
  );
}
