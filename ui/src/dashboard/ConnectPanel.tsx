// The card above the map: the target and the one button that connects or disconnects.
import { useState } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { AlertCircle, ArrowLeftRight, Info, Loader2, Power } from "lucide-react";
import { CloseButton } from "../feedback/CloseButton";
import { placeName } from "../i18n/countries";
import { useLanguage } from "../i18n/LanguageProvider";
import { Button } from "../ui/Button";
import { FlagIcon } from "../ui/FlagIcon";
import { GlassCard, GlowBorder } from "../ui/effects";
import { noticeLines, type ConnectNotice } from "./connectNotice";
import { resolveLocation, type ConnectionState, type IpRecord, type LocationRecord, type NodeRecord } from "./connect";
import type { CountryRecord } from "./nodeList";

export interface ConnectPanelProps {
  connectionState: ConnectionState;
  activeLocation: LocationRecord | null;
  activeNode: NodeRecord | null;
  onConnect: () => void;
  onDisconnect: () => void;
  availableCountries?: CountryRecord[];
  proxyIp: IpRecord | null;
  /** The last failure or end of the road, shown until the next connect or its close button. */
  notice?: ConnectNotice | null;
  onDismissNotice?: () => void;
}

/** The card's word on what went wrong: its title and the back end's text in the page's language. */
function NoticeBox({ notice, onDismiss }: { notice: ConnectNotice; onDismiss?: () => void }) {
  const { t } = useLanguage();
  const { title, text } = noticeLines(notice, t);
  return (
    <div
      role="alert"
      data-testid="connect-notice"
      data-kind={notice.kind}
      className="flex w-full items-start gap-2 rounded-lg border border-destructive/30 bg-destructive/10 px-3 py-2 text-left"
    >
      <AlertCircle className="mt-0.5 h-4 w-4 shrink-0 text-destructive" />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium text-destructive" data-testid="connect-notice-title">{title}</p>
        <p className="break-words text-xs text-foreground" data-testid="connect-notice-text">{text}</p>
      </div>
      {onDismiss && <CloseButton onClick={onDismiss} className="shrink-0 rounded p-0.5 text-muted-foreground hover:text-foreground" />}
    </div>
  );
}

function TargetFlag({ code, size = 36 }: { code: string | undefined; size?: number }) {
  if (!code) return <span style={{ fontSize: size * 0.8, lineHeight: 1 }}>🌐</span>;
  return <FlagIcon code={code} size={size} />;
}

const face = { initial: { opacity: 0, y: 8 }, animate: { opacity: 1, y: 0 }, exit: { opacity: 0, y: -8 }, transition: { duration: 0.2 } };

export function ConnectPanel({
  connectionState,
  activeLocation,
  activeNode,
  onConnect,
  onDisconnect,
  availableCountries = [],
  proxyIp,
  notice = null,
  onDismissNotice,
}: ConnectPanelProps) {
  const { t, language } = useLanguage();
  const [tip, setTip] = useState(false);
  const chosen = activeLocation && activeLocation.id !== "auto" ? activeLocation : null;
  // A chosen node is named, also the one the automatic target got.
  const title =
    activeNode?.name || (chosen ? `${placeName(chosen.flagCode || chosen.id, chosen.country, language)} ${t("fastest_server")}` : t("fastest_server"));
  const flag = chosen ? chosen.flagCode || chosen.id : availableCountries[0]?.code;
  const resolved = resolveLocation(activeLocation, proxyIp);

  return (
    <GlassCard intensity="medium" className="w-[480px] rounded-2xl p-5" data-testid="connect-panel" data-state={connectionState}>
      <Presence mode="wait">
        {connectionState === "disconnected" && (
          <Animated key="off" {...face} data-testid="connect-face-disconnected" className="flex flex-col items-center gap-3">
            <div className="flex items-center gap-3">
              <TargetFlag code={flag} />
              <span className="text-lg font-semibold text-foreground" data-testid="connect-title">{title}</span>
            </div>
            {!chosen && (
              <div className="flex items-center gap-1.5 text-xs text-muted-foreground">
                <span>{t("auto_selected_from")}</span>
                {availableCountries.length === 0 ? (
                  <span>🌐</span>
                ) : (
                  <>
                    {availableCountries.slice(0, 3).map((c) => (
                      <FlagIcon key={c.code} code={c.code} size={16} />
                    ))}
                    {availableCountries.length > 3 && <span>+{availableCountries.length - 3}</span>}
                  </>
                )}
                <span className="relative" onMouseEnter={() => setTip(true)} onMouseLeave={() => setTip(false)} onClick={() => setTip((v) => !v)}>
                  <Info className="h-3.5 w-3.5 cursor-help" />
                  {tip && (
                    <span className="absolute left-1/2 top-5 z-10 w-56 -translate-x-1/2 rounded-md bg-foreground px-2 py-1 text-center text-background">
                      {t("delay_test_hint")}
                    </span>
                  )}
                </span>
              </div>
            )}
            {notice && <NoticeBox notice={notice} onDismiss={onDismissNotice} />}
            <GlowBorder animated className="mt-1 rounded-full">
              <button
                type="button"
                data-testid="connect-button"
                onClick={onConnect}
                className="flex h-12 w-56 items-center justify-center gap-2 rounded-full bg-primary font-semibold text-on-primary"
              >
                <Power className="h-4 w-4" />
                {t("connect")}
              </button>
            </GlowBorder>
          </Animated>
        )}
        {connectionState === "connecting" && (
          <Animated key="busy" {...face} data-testid="connect-face-connecting" className="flex flex-col items-center gap-3">
            <div className="flex items-center gap-3">
              <TargetFlag code={flag} />
              <span className="text-lg font-semibold text-foreground">{title}</span>
            </div>
            <p className="text-sm text-muted-foreground">{t("assigning_ip")}</p>
            <Button variant="secondary" disabled className="w-56">
              <Loader2 className="mr-2 h-4 w-4 animate-spin" />
              {t("cancel")}
            </Button>
          </Animated>
        )}
        {connectionState === "connected" && resolved && (
          <Animated key="on" {...face} data-testid="connect-face-connected" className="flex flex-col items-center gap-3">
            <div className="flex items-center gap-3">
              <span className="rounded-full shadow-[0_0_18px_hsl(var(--accent)/0.6)]">
                <TargetFlag code={resolved.id === "auto" ? undefined : resolved.flagCode || resolved.id} />
              </span>
              <div className="flex flex-col">
                <span className="text-lg font-semibold text-foreground">{title}</span>
                <span className="text-sm text-accent" data-testid="connected-country">
                  {placeName(resolved.flagCode || resolved.id, resolved.country, language)}
                </span>
              </div>
            </div>
            <div className="flex gap-3">
              <Button variant="secondary">
                <ArrowLeftRight className="mr-2 h-4 w-4" />
                {t("change_server")}
              </Button>
              <GlowBorder animated color="accent" className="rounded-lg">
                <Button variant="destructive" onClick={onDisconnect} data-testid="disconnect-button">
                  <Power className="mr-2 h-4 w-4" />
                  {t("disconnect")}
                </Button>
              </GlowBorder>
            </div>
          </Animated>
        )}
      </Presence>
    </GlassCard>
  );
}
