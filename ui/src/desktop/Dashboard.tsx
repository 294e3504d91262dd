// The signed-in desktop page: node list, map, connect card and status strip; its state lives in useDashboard.
import { Suspense, lazy, type ComponentProps } from "react";
import { Presence } from "../ui/Presence";
import { Loader2 } from "lucide-react";
import type { User } from "../bridge/commands";
import { ConnectPanel } from "../dashboard/ConnectPanel";
import { NodeSidebar } from "../dashboard/NodeSidebar";
import { SideMenu } from "../dashboard/SideMenu";
import { useConnectionTime } from "../dashboard/useConnectionTime";
import { MobileHome } from "../mobile/MobileHome";
import { useIsMobile } from "../ui/useIsMobile";
import { WindowTitleBar } from "./WindowTitleBar";
import { ShopPanel } from "../shop/ShopPanel";
import { accountPanelFor } from "../account/accountViews";
import { SettingsPanel } from "../settings/SettingsPanel";
import { ConnectionsPanel } from "../connections/ConnectionsPanel";
import { RulesPanel } from "../rules/RulesEditor";
import { StatusStrip } from "./StatusStrip";
import { useDashboard } from "./useDashboard";
import { useNoticeToast } from "../dashboard/useNoticeToast";

const MapVisualization = lazy(() => import("../dashboard/MapVisualization"));

export interface DashboardProps {
  user: User | null;
  onLogout: () => void;
}

function NarrowHome(props: Omit<ComponentProps<typeof MobileHome>, "connectionTime">) {
  const connectionTime = useConnectionTime(props.connectionState === "connected");
  return <MobileHome {...props} connectionTime={connectionTime} />;
}

export function Dashboard({ user, onLogout }: DashboardProps) {
  const isMobile = useIsMobile();
  const d = useDashboard();
  const { view, closePanel, onViewChange, handleConnect, handleDisconnect } = d;
  // Where the connect card is not on screen (a panel over it, the narrow layout) its word comes as a toast too.
  useNoticeToast(d.notice, isMobile ? "narrow" : view !== "dashboard" ? "covered" : null);

  const panel =
    view === "settings" ? <SettingsPanel key="settings" user={user} onLogout={onLogout} onViewChange={d.setView} onClose={closePanel} />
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
      <div data-testid="dashboard" data-state={d.connectionState} data-layout="narrow" className="relative h-full w-full bg-background">
        <NarrowHome
          user={user}
          connectionState={d.connectionState}
          activeLocation={d.activeLocation}
          activeNode={d.activeNode}
          availableCountries={d.countryCodes}
          userCountryCode={d.realIp?.countryCode}
          proxyIpObtained={d.proxyIp !== null}
          realIp={d.realIp}
          proxyIp={d.proxyIp}
          onConnect={(location, node) => void handleConnect(location, node)}
          onDisconnect={() => void handleDisconnect()}
          onLogout={onLogout}
          onViewChange={onViewChange}
        />
      </div>
    );
  }

  return (
    <div data-testid="dashboard" data-state={d.connectionState} className="relative flex h-full w-full bg-background">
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
              connectionState={d.connectionState}
              activeLocation={d.activeLocation}
              availableCountries={d.countryCodes}
              userCountryCode={d.realIp?.countryCode}
              proxyIpObtained={d.proxyIp !== null}
              proxyCountryCode={d.proxyIp?.countryCode}
            />
          </Suspense>
        </div>
        <div className="relative z-10 flex justify-center pt-12" data-covered={covered}>
          <ConnectPanel
            connectionState={d.connectionState}
            activeLocation={d.activeLocation}
            activeNode={d.activeNode}
            onConnect={() => void handleConnect()}
            onDisconnect={() => void handleDisconnect()}
            availableCountries={d.countries}
            proxyIp={d.proxyIp}
            notice={d.notice}
            onDismissNotice={d.dismissNotice}
          />
        </div>
        <div className="flex-1" />
        <StatusStrip {...d} covered={covered} />
        <Presence>
          {panel}
        </Presence>
        <Presence>{view === "shop" && <ShopPanel key="shop" onClose={closePanel} />}</Presence>
        <Presence>{accountPanel}</Presence>
      </main>
      <SideMenu currentView={view} onViewChange={onViewChange} userEmail={user?.email} userUuid={user?.uuid} />
    </div>
  );
}
