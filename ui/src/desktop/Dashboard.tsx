// The signed-in desktop page: node list, map, connect card and status strip; it owns the connection state.
import { Suspense, lazy, useCallback, useEffect, useMemo, useRef, useState, type ComponentProps, type ReactNode } from "react";
import { AnimatePresence } from "motion/react";
import { Loader2 } from "lucide-react";
import { invoke, listen } from "../bridge";
import type { User } from "../bridge/commands";
import { useLanguage } from "../i18n/LanguageProvider";
import { frontendLogger as log } from "../logger";
import { ConnectPanel } from "../dashboard/ConnectPanel";
import {
  AUTO_LOCATION,
  clearRealIpCache,
  fetchProxyIp,
  fetchRealIp,
  formatConnectionTime,
  selectNodeForConnect,
  wait,
  type ConnectionState,
  type IpRecord,
  type LocationRecord,
  type NodeRecord,
} from "../dashboard/connect";
import { NodeSidebar } from "../dashboard/NodeSidebar";
import { findNode } from "../dashboard/nodeList";
import { SideMenu } from "../dashboard/SideMenu";
import { useSubscription } from "../dashboard/SubscriptionProvider";
import { TrafficGraph } from "../dashboard/TrafficGraph";
import { useConnectionTime } from "../dashboard/useConnectionTime";
import { MobileHome } from "../mobile/MobileHome";
import { useIsMobile } from "../ui/useIsMobile";
import { WindowTitleBar } from "./WindowTitleBar";
import { ShopPanel } from "../shop/ShopPanel";
import { accountPanelFor } from "../account/accountViews";
import { SettingsPanel } from "../settings/SettingsPanel";
import { ConnectionsPanel } from "../connections/ConnectionsPanel";
import { RulesPanel } from "../rules/RulesEditor";
import { placeName } from "../i18n/countries";

const MapVisualization = lazy(() => import("../dashboard/MapVisualization"));

export interface DashboardProps {
  user: User | null;
  onLogout: () => void;
}

async function startCoreIfNeeded(onStart: () => void): Promise<void> {
  const status = await invoke<{ running?: boolean }>("get_core_status");
  if (status?.running) return;
  onStart();
  await invoke("start_core");
  await wait(500);
  await invoke("reload_config");
}

// The clock keeps its own count, so that only it renders again each second, not the whole dashboard. Its box has
// a fixed size and contains its own layout and paint (room for "100:00:00"): a new time then lays out and
// repaints the clock alone, not the status strip around it.
function ConnectionClock({ connected }: { connected: boolean }) {
  const seconds = useConnectionTime(connected);
  return (
    <p className="mt-1 h-4 w-[9ch] whitespace-nowrap font-mono text-xs leading-4 text-muted-foreground [contain:strict]" data-testid="connection-clock">
      {formatConnectionTime(seconds)}
    </p>
  );
}

function NarrowHome(props: Omit<ComponentProps<typeof MobileHome>, "connectionTime">) {
  const connectionTime = useConnectionTime(props.connectionState === "connected");
  return <MobileHome {...props} connectionTime={connectionTime} />;
}

function Column({ label, value, title }: { label: string; value: ReactNode; title?: string }) {
  return (
    <div className="min-w-0">
      <p className="text-[11px] text-muted-foreground">{label}</p>
      <p className="max-w-[200px] truncate text-sm font-medium text-foreground" title={title}>
        {value}
      </p>
    </div>
  );
}

export function Dashboard({ user, onLogout }: DashboardProps) {
  const { t, language } = useLanguage();
  const { groupedNodes, hasNodes } = useSubscription();
  const isMobile = useIsMobile();
  const [connectionState, setConnectionState] = useState<ConnectionState>("disconnected");
  const [activeLocation, setActiveLocation] = useState<LocationRecord | null>(null);
  const [activeNode, setActiveNode] = useState<NodeRecord | null>(null);
  const [view, setView] = useState("dashboard");
  const [realIp, setRealIp] = useState<IpRecord | null>(null);
  const [proxyIp, setProxyIp] = useState<IpRecord | null>(null);
  const inProgress = useRef(false);
  const groupedRef = useRef(groupedNodes);
  groupedRef.current = groupedNodes;
  const realIpAsked = useRef(false);

  // The core starts as soon as there are nodes to select from.
  useEffect(() => {
    if (!hasNodes) return;
    (async () => {
      try {
        const status = await invoke<{ running?: boolean }>("get_core_status");
        if (status?.running) return;
        log.info("Starting core...");
        await invoke("start_core");
        await wait(500);
        await invoke("reload_config");
        log.info("Core started");
      } catch (failure) {
        log.error("Failed to start core:", failure);
      }
    })();
  }, [hasNodes]);

  useEffect(() => {
    if (realIpAsked.current) return;
    realIpAsked.current = true;
    fetchRealIp().then(setRealIp, (failure) => log.error("Failed to get real IP:", failure));
  }, []);

  const handleConnect = useCallback(async (location?: LocationRecord, node?: NodeRecord) => {
    if (inProgress.current) {
      log.info("Connection already in progress, ignoring click");
      return;
    }
    inProgress.current = true;
    setConnectionState("connecting");
    setActiveLocation(location ?? AUTO_LOCATION);
    setActiveNode(node ?? null);
    try {
      await startCoreIfNeeded(() => log.info("Core not running, starting..."));
      const selection = await selectNodeForConnect({ nodeName: node?.name });
      if (!selection.success) throw new Error(selection.error);
      // The automatic target names the server it got.
      if (!node) setActiveNode(findNode(groupedRef.current, selection.proxyName) ?? { name: selection.proxyName, protocol: "", server: "" });
      log.info("Enabling system proxy...");
      await invoke("enable_system_proxy");
      log.info("System proxy enabled");
      setConnectionState("connected");
      inProgress.current = false;
      log.info("Connected successfully");
    } catch (failure) {
      log.error("Failed to connect:", failure);
      setConnectionState("disconnected");
      setActiveLocation(null);
      setActiveNode(null);
      inProgress.current = false;
    }
  }, []);

  const handleDisconnect = useCallback(async () => {
    try {
      log.info("Disabling system proxy...");
      await invoke("disable_system_proxy");
      log.info("System proxy disabled, core still running");
    } catch (failure) {
      log.error("Failed to disable system proxy:", failure);
    }
    setConnectionState("disconnected");
    setActiveLocation(null);
    setActiveNode(null);
  }, []);

  useEffect(() => {
    try {
      return listen<{ connected?: boolean; coreRunning?: boolean }>("core-status-change", (e) => {
        log.info("[Event] core-status-change:", e.payload);
        if (e.payload?.connected === true && connectionState === "connecting") {
          setConnectionState("connected");
          inProgress.current = false;
        } else if (e.payload?.coreRunning === false && connectionState !== "disconnected") {
          setConnectionState("disconnected");
          inProgress.current = false;
        }
      });
    } catch (failure) {
      log.error("Failed to listen core-status-change:", failure);
    }
  }, [connectionState]);

  useEffect(() => {
    if (connectionState !== "connected") {
      setProxyIp(null);
      return;
    }
    let live = true;
    const lookup = setTimeout(() => {
      clearRealIpCache();
      fetchProxyIp().then(
        (record) => live && setProxyIp(record),
        (failure) => log.warn("Failed to get proxy IP:", failure),
      );
    }, 800);
    return () => {
      live = false;
      clearTimeout(lookup);
    };
  }, [connectionState]);

  const onViewChange = useCallback((next: string) => setView((current) => (current === next ? "dashboard" : next)), []);
  const closePanel = useCallback(() => setView("dashboard"), []);

  const countries = useMemo(() => groupedNodes?.countries ?? [], [groupedNodes]);
  // One array per node list: a new one each second (the connection clock re-renders this view) made the map
  // draw itself anew every second.
  const countryCodes = useMemo(() => countries.map((c) => c.code), [countries]);
  const on = connectionState !== "disconnected";
  const panel =
    view === "settings" ? <SettingsPanel key="settings" user={user} onLogout={onLogout} onViewChange={setView} onClose={closePanel} />
    : view === "connections" ? <ConnectionsPanel key="connections" onClose={closePanel} />
    : view === "rules" ? <RulesPanel key="rules" onClose={closePanel} />
    : null;
  const accountPanel = accountPanelFor(view, user, closePanel);
  // Under an open panel the dashboard only shows through a blur; its endless animations pause there, or every
  // frame would redraw that blur.
  const covered = panel !== null || accountPanel !== null || view === "shop" ? "" : undefined;

  // A window narrower than 768 px shows the tabbed home with the same state and handlers.
  if (isMobile) {
    return (
      <div data-testid="dashboard" data-state={connectionState} data-layout="narrow" className="relative h-full w-full bg-background">
        <NarrowHome
          user={user}
          connectionState={connectionState}
          activeLocation={activeLocation}
          activeNode={activeNode}
          availableCountries={countryCodes}
          userCountryCode={realIp?.countryCode}
          proxyIpObtained={proxyIp !== null}
          realIp={realIp}
          proxyIp={proxyIp}
          onConnect={(location, node) => void handleConnect(location, node)}
          onDisconnect={() => void handleDisconnect()}
          onLogout={onLogout}
          onViewChange={onViewChange}
        />
      </div>
    );
  }

  return (
    <div data-testid="dashboard" data-state={connectionState} className="relative flex h-full w-full bg-background">
      <WindowTitleBar currentView={view} onClosePanel={closePanel} />
      <NodeSidebar onConnect={handleConnect} onViewChange={onViewChange} />
      <main className="relative flex min-w-0 flex-1 flex-col">
        <div className="absolute inset-0" data-covered={covered}>
          <Suspense
            fallback={
              <div className="flex h-full items-center justify-center">
                <Loader2 className="h-6 w-6 animate-spin text-muted-foreground" />
              </div>
            }
          >
            <MapVisualization
              connectionState={connectionState}
              activeLocation={activeLocation}
              availableCountries={countryCodes}
              userCountryCode={realIp?.countryCode}
              proxyIpObtained={proxyIp !== null}
              proxyCountryCode={proxyIp?.countryCode}
            />
          </Suspense>
        </div>
        <div className="relative z-10 flex justify-center pt-12" data-covered={covered}>
          <ConnectPanel
            connectionState={connectionState}
            activeLocation={activeLocation}
            activeNode={activeNode}
            onConnect={() => void handleConnect()}
            onDisconnect={() => void handleDisconnect()}
            availableCountries={countries}
            proxyIp={proxyIp}
          />
        </div>
        <div className="flex-1" />
        <div data-testid="status-strip" data-covered={covered} className="relative z-10 flex h-[120px] items-center gap-8 border-t border-border bg-card/80 px-6 backdrop-blur-xl">
          {on ? (
            <>
              {/* Protected only once the connection is up; while it is made the strip says so. */}
              {connectionState === "connected" ? (
                <div className="shrink-0" data-testid="strip-state" data-state="connected">
                  <p className="flex items-center gap-2 text-sm font-semibold text-accent">
                    <span className="connected-dot h-2 w-2 animate-pulse rounded-full bg-accent" />
                    {t("protected")}
                  </p>
                  <ConnectionClock connected />
                </div>
              ) : (
                <div className="shrink-0" data-testid="strip-state" data-state="connecting">
                  <p className="flex items-center gap-2 text-sm font-semibold text-primary">
                    <span className="h-2 w-2 animate-pulse rounded-full bg-primary" />
                    {t("connecting_text")}
                  </p>
                </div>
              )}
              <Column label={t("vpn_ip")} value={<span data-testid="proxy-ip">{proxyIp?.ip ?? "..."}</span>} />
              <Column label={t("country")} value={placeName(proxyIp?.countryCode, proxyIp?.country, language) || placeName(activeLocation?.flagCode, activeLocation?.country, language) || "..."} />
              <Column label={t("protocol")} value={activeNode?.protocol ? String(activeNode.protocol).toUpperCase() : t("auto_label")} />
              <div className="h-full min-w-0 flex-1 py-3">
                <TrafficGraph isConnected={connectionState === "connected"} />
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
              <Column label={t("your_ip")} value={<span data-testid="real-ip">{realIp?.ip ?? "..."}</span>} />
              <Column label={t("country")} value={placeName(realIp?.countryCode, realIp?.country, language) || "..."} />
              <Column label={t("provider")} value={realIp?.isp ?? "..."} title={realIp?.isp} />
            </>
          )}
        </div>
        <AnimatePresence>
          {panel}
        </AnimatePresence>
        <AnimatePresence>{view === "shop" && <ShopPanel key="shop" onClose={closePanel} />}</AnimatePresence>
        <AnimatePresence>{accountPanel}</AnimatePresence>
      </main>
      <SideMenu currentView={view} onViewChange={onViewChange} userEmail={user?.email} userUuid={user?.uuid} />
    </div>
  );
}
