// The desktop dashboard's state and commands: the connection (connect, disconnect, the core's status events), the
// real and proxy IP lookups, the open panel and the node list's countries; the views only show them.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen } from "../bridge";
import { frontendLogger as log } from "../logger";
import { connectNotice, type ConnectNotice } from "../dashboard/connectNotice";
import {
  AUTO_LOCATION,
  fetchRealIp,
  selectNodeForConnect,
  wait,
  type ConnectionState,
  type IpRecord,
  type LocationRecord,
  type NodeRecord,
} from "../dashboard/connect";
import { findNode } from "../dashboard/nodeList";
import { useProxyIp } from "../dashboard/useProxyIp";
import { useSubscription } from "../dashboard/SubscriptionProvider";

/** Starts the core unless it runs; says whether it did. */
async function startCoreIfNeeded(onStart: () => void): Promise<boolean> {
  const status = await invoke<{ running?: boolean }>("get_core_status");
  if (status?.running) return false;
  onStart();
  await invoke("start_core");
  await wait(500);
  await invoke("reload_config");
  return true;
}

export function useDashboard() {
  const { groupedNodes, hasNodes } = useSubscription();
  const [connectionState, setConnectionState] = useState<ConnectionState>("disconnected");
  const [activeLocation, setActiveLocation] = useState<LocationRecord | null>(null);
  const [activeNode, setActiveNode] = useState<NodeRecord | null>(null);
  const [view, setView] = useState("dashboard");
  const [realIp, setRealIp] = useState<IpRecord | null>(null);
  const [proxyIp] = useProxyIp(connectionState === "connected", undefined, (failure: unknown) =>
    log.warn("Failed to get proxy IP:", failure),
  );
  // What the connect card tells of the last failure or end of the road; stays until the next connect or its close.
  const [notice, setNotice] = useState<ConnectNotice | null>(null);
  const inProgress = useRef(false);
  const groupedRef = useRef(groupedNodes);
  groupedRef.current = groupedNodes;
  const realIpAsked = useRef(false);

  // Counts what happened on the road since: a connect, the core ending. The start at page open tells its failure
  // only while nothing newer has been told or started.
  const roadEvents = useRef(0);

  // The core starts as soon as there are nodes to select from.
  useEffect(() => {
    if (!hasNodes) return;
    const startedAt = roadEvents.current;
    startCoreIfNeeded(() => log.info("Starting core...")).then(
      (started) => started && log.info("Core started"),
      (failure) => {
        log.error("Failed to start core:", failure);
        if (roadEvents.current === startedAt) setNotice(connectNotice("core_start_failed", failure));
      },
    );
  }, [hasNodes]);

  useEffect(() => {
    if (realIpAsked.current) return;
    realIpAsked.current = true;
    fetchRealIp().then(setRealIp, (failure) => log.error("Failed to get real IP:", failure));
  }, []);

  const forget = useCallback(() => {
    setConnectionState("disconnected");
    setActiveLocation(null);
    setActiveNode(null);
  }, []);

  const handleConnect = useCallback(async (location?: LocationRecord, node?: NodeRecord) => {
    if (inProgress.current) {
      log.info("Connection already in progress, ignoring click");
      return;
    }
    inProgress.current = true;
    roadEvents.current += 1;
    setNotice(null);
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
      setNotice(connectNotice("connect_failed", failure));
      forget();
      inProgress.current = false;
    }
  }, [forget]);

  const handleDisconnect = useCallback(async () => {
    try {
      log.info("Disabling system proxy...");
      await invoke("disable_system_proxy");
      log.info("System proxy disabled, core still running");
    } catch (failure) {
      log.error("Failed to disable system proxy:", failure);
      setNotice(connectNotice("disconnect_failed", failure));
    }
    forget();
  }, [forget]);

  useEffect(() => {
    try {
      return listen<{ connected?: boolean; coreRunning?: boolean }>("core-status-change", (e) => {
        log.info("[Event] core-status-change:", e.payload);
        if (e.payload?.connected === true && connectionState === "connecting") {
          setConnectionState("connected");
          inProgress.current = false;
        } else if (e.payload?.coreRunning === false && connectionState !== "disconnected") {
          // The core ended by itself: the client has already put the desktop's proxy back.
          log.warn("Core stopped while connected");
          setConnectionState("disconnected");
          setActiveLocation(null);
          setActiveNode(null);
          inProgress.current = false;
          roadEvents.current += 1;
          setNotice(connectNotice("core_exited"));
        }
      });
    } catch (failure) {
      log.error("Failed to listen core-status-change:", failure);
    }
  }, [connectionState]);
  const dismissNotice = useCallback(() => setNotice(null), []);

  const onViewChange = useCallback((next: string) => setView((current) => (current === next ? "dashboard" : next)), []);
  const closePanel = useCallback(() => setView("dashboard"), []);

  const countries = useMemo(() => groupedNodes?.countries ?? [], [groupedNodes]);
  // One array per node list: a new one on each render of the dashboard would draw the map anew each time.
  const countryCodes = useMemo(() => countries.map((c) => c.code), [countries]);

  return {
    connectionState,
    activeLocation,
    activeNode,
    view,
    setView,
    realIp,
    proxyIp,
    handleConnect,
    handleDisconnect,
    onViewChange,
    closePanel,
    countries,
    countryCodes,
    notice,
    dismissNotice,
  };
}

export type DashboardState = ReturnType<typeof useDashboard>;
