// The tabbed home of the mobile layout (also a narrow desktop window): map home, servers, shop and account,
// with full-screen panels over them. Connection state and all back-end work belong to the parent.
import { Suspense, lazy, useState } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import type { User } from "../bridge/commands";
import { AccountPage } from "../account/AccountPage";
import { InvitePanel } from "../account/InvitePanel";
import { NoticesPanel } from "../account/NoticesPanel";
import { OrdersPanel } from "../account/OrdersPanel";
import { SupportPanel } from "../account/SupportPanel";
import { TrafficLogPanel } from "../account/TrafficLogPanel";
import { ConnectionCard, ConnectionStatusHeader } from "../dashboard/ConnectionStatus";
import type { ConnectionState, IpRecord, LocationRecord, NodeRecord } from "../dashboard/connect";
import { TrafficUsageCard } from "../dashboard/TrafficUsageCard";
import { MobileShopView } from "../shop/MobileShopView";
import { AmbientGlow } from "../ui/effects";
import { AdvancedSettingsPanel } from "./AdvancedSettingsPanel";
import { ConnectionDetailsPanel } from "./ConnectionDetailsPanel";
import { MobileNodeList } from "./MobileNodeList";
import { MobileTabBar, type MobileTab } from "./MobileTabBar";

const MapVisualization = lazy(() => import("../dashboard/MapVisualization"));

export type Overlay = "orders" | "invite" | "notices" | "traffic-log" | "support" | "connection-details" | "advanced-settings";

const accountOverlays: readonly string[] = ["orders", "invite", "notices", "traffic-log", "support", "advanced-settings"];

export interface MobileHomeProps {
  user: User | null;
  connectionState: ConnectionState;
  activeLocation: LocationRecord | null;
  activeNode: NodeRecord | null;
  availableCountries?: string[];
  userCountryCode?: string;
  proxyIpObtained?: boolean;
  connectionTime?: number;
  realIp?: IpRecord | null;
  proxyIp?: IpRecord | null;
  onConnect: (location?: LocationRecord, node?: NodeRecord) => void;
  onDisconnect: () => void;
  onLogout: () => void;
  onViewChange?: (view: string) => void;
  onRefreshSubscription?: () => Promise<void>;
}

const EMPTY: string[] = [];

export function MobileHome({
  user,
  connectionState,
  activeLocation,
  activeNode,
  availableCountries = EMPTY,
  userCountryCode,
  proxyIpObtained = false,
  connectionTime = 0,
  realIp = null,
  proxyIp = null,
  onConnect,
  onDisconnect,
  onLogout,
  onViewChange,
  onRefreshSubscription,
}: MobileHomeProps) {
  const [tab, setTab] = useState<MobileTab>("home");
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const [pendingLocation, setPendingLocation] = useState<LocationRecord | null>(activeLocation);
  const [pendingNode, setPendingNode] = useState<NodeRecord | null>(activeNode);
  const [fastestMode, setFastestMode] = useState(() => !activeLocation);

  const connected = connectionState === "connected";
  const closeOverlay = () => setOverlay(null);

  const quickConnect = () => {
    onConnect(pendingLocation ?? undefined, pendingNode ?? undefined);
    setTab("home");
  };
  const chooseServer = (location: LocationRecord, node?: NodeRecord) => {
    setPendingLocation(location);
    setPendingNode(node ?? null);
    setFastestMode(false);
    onConnect(location, node);
    setTab("home");
  };
  const chooseFastest = () => {
    setPendingLocation(null);
    setPendingNode(null);
    setFastestMode(true);
    setTab("home");
  };
  const navigate = (target: string) => {
    if (accountOverlays.includes(target)) setOverlay(target as Overlay);
    else onViewChange?.(target);
  };

  const homeEnters = tab === "home" ? { x: -20 } : { x: 20 };
  const homeLeaves = tab === "home" ? { x: 20 } : { x: -20 };

  return (
    <div className="relative flex h-full w-full flex-col overflow-hidden bg-background" data-testid="mobile-home" data-tab={tab}>
      <div className="pointer-events-none absolute inset-0 overflow-hidden">
        <AmbientGlow color="primary" position="top-left" animation="float" size="55%" blur={120} opacity={0.15} />
        <AmbientGlow color="accent" position="bottom-right" animation="breathe" size="45%" blur={130} opacity={0.08} />
        {connected && <AmbientGlow color="accent" position="center" animation="breathe" size="35%" blur={130} opacity={0.08} />}
      </div>
      <div className="relative min-h-0 flex-1">
        <Presence mode="wait" initial={false}>
          <Animated
            key={tab}
            className="absolute inset-0"
            initial={{ opacity: 0, ...homeEnters }}
            animate={{ opacity: 1, x: 0 }}
            exit={{ opacity: 0, ...homeLeaves }}
            transition={{ duration: 0.2 }}
          >
            {tab === "home" && (
              <div className="relative h-full w-full" data-testid="mobile-tab-home">
                <div className="absolute inset-0">
                  <Suspense fallback={null}>
                    <MapVisualization
                      connectionState={connectionState}
                      activeLocation={activeLocation}
                      availableCountries={availableCountries}
                      userCountryCode={userCountryCode}
                      proxyIpObtained={proxyIpObtained}
                      proxyCountryCode={proxyIp?.countryCode}
                    />
                  </Suspense>
                </div>
                <div className="safe-area-top pointer-events-none relative h-full">
                <div className="flex h-full flex-col gap-3 p-4">
                  <div className="pointer-events-auto">
                    <ConnectionStatusHeader connectionState={connectionState} />
                  </div>
                  <div className="pointer-events-auto">
                    <TrafficUsageCard user={user} sessionUsage={0} onClick={() => setOverlay("connection-details")} />
                  </div>
                  <div className="flex-1" />
                  <div className="pointer-events-auto" data-testid="mobile-connection-card">
                    <ConnectionCard
                      connectionState={connectionState}
                      activeLocation={connected ? activeLocation : pendingLocation}
                      activeNode={connected ? activeNode : pendingNode}
                      isFastestMode={!connected && fastestMode}
                      onConnect={quickConnect}
                      onDisconnect={onDisconnect}
                      onSelectServer={() => setTab("countries")}
                    />
                  </div>
                </div>
                </div>
              </div>
            )}
            {tab === "countries" && <MobileNodeList onConnect={chooseServer} onSelectFastest={chooseFastest} />}
            {tab === "shop" && <MobileShopView />}
            {tab === "settings" && (
              <AccountPage user={user} onLogout={onLogout} onNavigate={navigate} {...(onRefreshSubscription ? { onRefresh: onRefreshSubscription } : {})} />
            )}
          </Animated>
        </Presence>
      </div>
      <MobileTabBar activeTab={tab} onTabChange={setTab} />
      {overlay === "orders" && <OrdersPanel onClose={closeOverlay} />}
      {overlay === "invite" && <InvitePanel onClose={closeOverlay} />}
      {overlay === "notices" && <NoticesPanel onClose={closeOverlay} />}
      {overlay === "traffic-log" && <TrafficLogPanel onClose={closeOverlay} />}
      <Presence>
        {overlay === "connection-details" && (
          <ConnectionDetailsPanel
            key="connection-details"
            onClose={closeOverlay}
            connectionTime={connectionTime}
            realIp={realIp}
            proxyIp={proxyIp}
            activeLocation={activeLocation}
            activeNode={activeNode}
            isConnected={connected}
          />
        )}
        {overlay === "advanced-settings" && <AdvancedSettingsPanel key="advanced-settings" onClose={closeOverlay} />}
      </Presence>
      <SupportPanel visible={overlay === "support"} userEmail={user?.email} userUuid={user?.uuid} onClose={closeOverlay} />
    </div>
  );
}
