// The mobile home's status visuals: the banner at the top and the connection card at the bottom.
import { Animated } from "../ui/Animated";
import { Loader2, Lock, Power, Shield, Unlock, Zap } from "lucide-react";
import { placeName } from "../i18n/countries";
import { useLanguage } from "../i18n/LanguageProvider";
import { FlagIcon } from "../ui/FlagIcon";
import { GlassCard, GlowBorder } from "../ui/effects";
import { cn } from "../ui/cn";
import { decorativeMotionAllowed } from "../ui/motionPolicy";
import type { ConnectionState, LocationRecord, NodeRecord } from "./connect";

const tone: Record<ConnectionState, string> = {
  connected: "from-accent/25 text-accent",
  connecting: "from-primary/25 text-primary",
  disconnected: "from-destructive/25 text-destructive",
};

export function ConnectionStatusHeader({ connectionState }: { connectionState: ConnectionState }) {
  const { t } = useLanguage();
  const title = connectionState === "connecting" ? t("connecting_text") : connectionState === "connected" ? t("protected") : t("unprotected");
  const line =
    connectionState === "connecting" ? t("establishing_tunnel") : connectionState === "connected" ? t("connection_secure") : t("connect_to_protect");
  return (
    <div className={cn("flex items-center gap-3 rounded-2xl bg-gradient-to-r to-transparent p-4", tone[connectionState])} data-testid="status-header">
      <div className="relative flex h-12 w-12 items-center justify-center rounded-xl bg-card/60">
        {connectionState === "connecting" && (
          <Animated as="span" animate={{ rotate: 360 }} transition={{ duration: 1.5, repeat: Infinity, ease: "linear" }}>
            <Lock className="h-6 w-6" />
          </Animated>
        )}
        {connectionState === "connected" && (
          <>
            {decorativeMotionAllowed() ? (
              <Animated as="span"
                className="absolute inset-0 rounded-xl bg-accent"
                animate={{ scale: [1, 1.2], opacity: [0.5, 0.2] }}
                transition={{ duration: 2, repeat: Infinity }}
              />
            ) : (
              // The pulse held at its middle.
              <span className="absolute inset-0 scale-110 rounded-xl bg-accent opacity-35" />
            )}
            <Animated as="span" initial={{ scale: 0 }} animate={{ scale: 1 }} transition={{ type: "spring" }}>
              <Lock className="h-6 w-6" />
            </Animated>
          </>
        )}
        {connectionState === "disconnected" && <Unlock className="h-6 w-6" />}
      </div>
      <div>
        <Animated as="p" key={connectionState} initial={{ opacity: 0, y: 4 }} animate={{ opacity: 1, y: 0 }} className="font-semibold">
          {title}
        </Animated>
        <p className="text-xs text-muted-foreground">{line}</p>
      </div>
    </div>
  );
}

export interface ConnectionCardProps {
  connectionState: ConnectionState;
  activeLocation: LocationRecord | null;
  activeNode: NodeRecord | null;
  isFastestMode?: boolean;
  onConnect: () => void;
  onDisconnect: () => void;
  onSelectServer: () => void;
}

export function ConnectionCard({
  connectionState,
  activeLocation,
  activeNode,
  isFastestMode = false,
  onConnect,
  onDisconnect,
  onSelectServer,
}: ConnectionCardProps) {
  const { t, language } = useLanguage();
  const caption =
    connectionState === "connected" ? t("connected_to") : connectionState === "connecting" ? t("connecting_status") : t("current_selection");
  const lightning = isFastestMode || !activeLocation || !activeLocation.flagCode;
  return (
    <GlassCard
      intensity="medium"
      glow={connectionState === "connected" ? "accent" : "none"}
      glowAnimated
      className={cn("rounded-2xl p-4", connectionState === "connected" && "shadow-[0_0_24px_hsl(var(--accent)/0.25)]")}
      data-testid="connection-card"
    >
      <p className="mb-2 text-xs text-muted-foreground">{caption}</p>
      <button type="button" onClick={onSelectServer} className="flex w-full items-center gap-3 text-left">
        {lightning ? (
          <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-primary/15 text-primary">
            <Zap className="h-4 w-4" />
          </span>
        ) : (
          <FlagIcon code={activeLocation!.flagCode} size={32} />
        )}
        <span className="min-w-0 flex-1">
          <span className="block truncate font-medium text-foreground">{activeLocation ? placeName(activeLocation.flagCode || activeLocation.id, activeLocation.country, language) : t("fastest_server")}</span>
          <span className="block truncate text-xs text-muted-foreground">
            {activeNode?.name ?? activeLocation?.city ?? t("auto_select_optimal")}
          </span>
        </span>
      </button>
      <div className="mt-4">
        {connectionState === "disconnected" && (
          <GlowBorder animated className="rounded-xl">
            <button type="button" onClick={onConnect} className="flex h-11 w-full items-center justify-center gap-2 rounded-xl bg-primary font-semibold text-on-primary">
              <Power className="h-4 w-4" />
              {t("quick_connect")}
            </button>
          </GlowBorder>
        )}
        {connectionState === "connecting" && (
          <button type="button" onClick={onDisconnect} className="flex h-11 w-full items-center justify-center gap-2 rounded-xl bg-muted text-foreground">
            <Loader2 className="h-4 w-4 animate-spin" />
            {t("cancel")}
          </button>
        )}
        {connectionState === "connected" && (
          <GlowBorder animated color="accent" className="rounded-xl">
            <button type="button" onClick={onDisconnect} className="flex h-11 w-full items-center justify-center gap-2 rounded-xl bg-destructive-deep font-semibold text-white">
              <Shield className="h-4 w-4" />
              {t("disconnect")}
            </button>
          </GlowBorder>
        )}
      </div>
    </GlassCard>
  );
}
