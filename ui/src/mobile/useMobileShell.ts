// The mobile shell's state: the session and its notices, the connection with its connect and disconnect flows,
// the connection clock and the IP records.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import {
  AUTO_LOCATION,
  clearRealIpCache,
  fetchProxyIp,
  fetchRealIp,
  type ConnectionState,
  type IpRecord,
  type LocationRecord,
  type NodeRecord,
} from "../dashboard/connect";
import { connectNotice, type ConnectNotice } from "../dashboard/connectNotice";
import { useConnectionTime } from "../dashboard/useConnectionTime";
import { useProxyIp } from "../dashboard/useProxyIp";
import { useUserAlerts } from "../feedback/useUserAlerts";
import { frontendLogger as log } from "../logger";
import { useOssConfig } from "../session/OssConfigProvider";
import { subscriptionEvents } from "../session/subscriptionEvents";
import { useAppSession } from "../session/useAppSession";
import { useStartupNotices } from "../session/useStartupNotices";
import {
  isAndroid,
  locationFromProxyIp,
  pushPluginConfig,
  selectOnceVpnIsUp,
  startCoreWithSystemProxy,
  startVpn,
  stopConnection,
  switchNode,
} from "./mobileConnect";

export function useMobileShell() {
  const { config } = useOssConfig();
  const [connectionState, setConnectionState] = useState<ConnectionState>("disconnected");
  const [activeLocation, setActiveLocation] = useState<LocationRecord | null>(null);
  const [activeNode, setActiveNode] = useState<NodeRecord | null>(null);
  const connectionTime = useConnectionTime(connectionState === "connected");
  const [realIp, setRealIp] = useState<IpRecord | null>(null);
  // The last failure of a connect or disconnect, told as a toast.
  const [roadNotice, setRoadNotice] = useState<ConnectNotice | null>(null);
  const coreInitialised = useRef(false);
  const mountedOnce = useRef(false);
  const state = useRef(connectionState);
  state.current = connectionState;
  const activeLocationRef = useRef(activeLocation);
  activeLocationRef.current = activeLocation;
  const [proxyIp, setProxyIp] = useProxyIp(connectionState === "connected", (record) => {
    const reported = locationFromProxyIp(record, activeLocationRef.current);
    if (reported) setActiveLocation(reported);
  });

  const onLogout = useCallback(() => {
    setConnectionState("disconnected");
    setActiveLocation(null);
    setActiveNode(null);
    coreInitialised.current = false;
  }, []);
  const session = useAppSession({ onLogout });
  const { notice, dismissNotice, offer, dismissOffer } = useStartupNotices(session.view === "app", config);
  const { alerts, dismissAlert } = useUserAlerts(session.user);
  const fetchSubscriptionRef = useRef(session.fetchSubscription);
  fetchSubscriptionRef.current = session.fetchSubscription;

  // Once per page life: warm the plugin's core and look up the real address.
  useEffect(() => {
    if (mountedOnce.current) return;
    mountedOnce.current = true;
    invoke("plugin:vpn|initCore").catch(() => {});
    fetchRealIp().then(setRealIp, () => {});
  }, []);

  const pushConfig = useCallback(async (forced = false) => {
    try {
      if (!forced && coreInitialised.current) return;
      if (await pushPluginConfig(() => fetchSubscriptionRef.current())) coreInitialised.current = true;
    } catch (failure) {
      log.warn("[Mobile] configuration push failed:", failure);
    }
  }, []);

  useEffect(() => {
    if (session.view !== "app") return;
    void pushConfig();
    return subscriptionEvents.subscribe(() => void pushConfig(true));
  }, [session.view, pushConfig]);

  const refreshProxyIpLater = useCallback((ms: number) => {
    setTimeout(() => {
      clearRealIpCache();
      fetchProxyIp().then(setProxyIp, () => {});
    }, ms);
  }, []);

  const handleConnect = useCallback(
    async (location?: LocationRecord, node?: NodeRecord) => {
      let android: boolean;
      try {
        android = await isAndroid();
      } catch (failure) {
        log.error("[Mobile] platform query failed:", failure);
        return;
      }
      if (android && state.current === "connected" && node) {
        try {
          if (!(await switchNode(node))) return;
          setActiveLocation(location ?? null);
          setActiveNode(node);
          setProxyIp(null);
          refreshProxyIpLater(1000);
          return;
        } catch {
          // Fall through to a full connect.
        }
      }
      setConnectionState("connecting");
      setActiveLocation(location ?? AUTO_LOCATION);
      setActiveNode(node ?? null);
      setRoadNotice(null);
      try {
        if (android) {
          await startVpn(node);
          setConnectionState("connected");
          void selectOnceVpnIsUp(node);
        } else {
          await startCoreWithSystemProxy(node);
          setConnectionState("connected");
        }
      } catch (failure) {
        log.error("[Mobile] connect failed:", failure);
        setRoadNotice(connectNotice("connect_failed", failure));
        setConnectionState("disconnected");
        setActiveLocation(null);
        setActiveNode(null);
      }
    },
    [refreshProxyIpLater],
  );

  const handleDisconnect = useCallback(() => {
    setConnectionState("disconnected");
    setActiveLocation(null);
    setActiveNode(null);
    setTimeout(() => {
      stopConnection().catch((failure) => {
        log.warn("[Mobile] disconnect failed:", failure);
        setRoadNotice(connectNotice("disconnect_failed", failure));
      });
    }, 100);
  }, []);

  return {
    session,
    notice,
    dismissNotice,
    offer,
    dismissOffer,
    alerts,
    dismissAlert,
    connectionState,
    activeLocation,
    activeNode,
    connectionTime,
    realIp,
    proxyIp,
    handleConnect,
    handleDisconnect,
    roadNotice,
  };
}
