// The mobile layout's root: session views, the connection state and its connect flows (the VPN plugin on
// Android, the core and system proxy elsewhere), the connection clock, IP records and the notice dialogs.
import { useCallback, useEffect, useRef, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { XCircle } from "lucide-react";
import { invoke } from "../bridge";
import { AuthViews } from "../auth/AuthViews";
import { appIconPath, appIconSizes } from "../config";
import {
  AUTO_LOCATION,
  clearRealIpCache,
  fetchProxyIp,
  fetchRealIp,
  selectNodeForConnect,
  wait,
  type ConnectionState,
  type IpRecord,
  type LocationRecord,
  type NodeRecord,
} from "../dashboard/connect";
import { SubscriptionProvider } from "../dashboard/SubscriptionProvider";
import { ToastProvider } from "../feedback/Toast";
import { UserAlertBanner } from "../feedback/UserAlertBanner";
import { useUserAlerts } from "../feedback/useUserAlerts";
import { useLanguage } from "../i18n/LanguageProvider";
import { frontendLogger as log } from "../logger";
import { useOssConfig } from "../session/OssConfigProvider";
import { subscriptionEvents } from "../session/subscriptionEvents";
import { useAppSession } from "../session/useAppSession";
import { useStartupNotices } from "../session/useStartupNotices";
import { Button } from "../ui/Button";
import { MobileNoticeDialog, MobileUpdateDialog } from "./MobileDialogs";
import { useConnectionTime } from "../dashboard/useConnectionTime";
import { MobileHome } from "./MobileHome";

export const MIN_CONFIG_LENGTH = 100;

interface PluginReply {
  success?: boolean;
  message?: string;
}

async function isAndroid(): Promise<boolean> {
  const info = await invoke<{ platformType?: string } | null>("plugin:vpn|getPlatformInfo");
  return info?.platformType === "android";
}

const usableConfig = (text: unknown): text is string => typeof text === "string" && text.length >= MIN_CONFIG_LENGTH;

const fade = { initial: { opacity: 0 }, animate: { opacity: 1 }, exit: { opacity: 0 } };

export function MobileShell() {
  const { t } = useLanguage();
  const { config } = useOssConfig();
  const [connectionState, setConnectionState] = useState<ConnectionState>("disconnected");
  const [activeLocation, setActiveLocation] = useState<LocationRecord | null>(null);
  const [activeNode, setActiveNode] = useState<NodeRecord | null>(null);
  const connectionTime = useConnectionTime(connectionState === "connected");
  const [realIp, setRealIp] = useState<IpRecord | null>(null);
  const [proxyIp, setProxyIp] = useState<IpRecord | null>(null);
  const coreInitialised = useRef(false);
  const mountedOnce = useRef(false);
  const state = useRef(connectionState);
  state.current = connectionState;
  const activeLocationRef = useRef(activeLocation);
  activeLocationRef.current = activeLocation;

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
      if (!(await isAndroid())) return;
      let text: unknown;
      try {
        text = await invoke<string>("get_config_content");
      } catch {
        await fetchSubscriptionRef.current();
        text = await invoke<string>("get_config_content");
      }
      if (!usableConfig(text)) return;
      await invoke("plugin:vpn|setConfig", { content: text });
      const reply = await invoke<PluginReply | null>("plugin:vpn|initCore");
      if (reply?.success === true) coreInitialised.current = true;
    } catch (failure) {
      log.warn("[Mobile] configuration push failed:", failure);
    }
  }, []);

  useEffect(() => {
    if (session.view !== "app") return;
    void pushConfig();
    return subscriptionEvents.subscribe(() => void pushConfig(true));
  }, [session.view, pushConfig]);

  useEffect(() => {
    if (connectionState !== "connected") {
      setProxyIp(null);
      return;
    }
    let live = true;
    const lookup = setTimeout(() => {
      clearRealIpCache();
      fetchProxyIp().then(
        (record) => {
          if (!live) return;
          setProxyIp(record);
          const code = record?.countryCode ? String(record.countryCode).toUpperCase() : "";
          if (!code) return;
          const current = activeLocationRef.current;
          if (current && String(current.id).toUpperCase() === code) return;
          setActiveLocation({ id: code, country: record.country || code, flagCode: code });
        },
        () => {},
      );
    }, 800);
    return () => {
      live = false;
      clearTimeout(lookup);
    };
  }, [connectionState]);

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
          await invoke("wait_api_ready", { timeoutMs: 3000 });
          const selection = await selectNodeForConnect({ nodeName: node.name });
          if (!selection.success) return;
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
      try {
        if (android) {
          let text: unknown;
          try {
            text = await invoke<string>("get_config_content");
          } catch {
            await invoke("fetch_and_save_subscription");
            text = await invoke<string>("get_config_content");
          }
          if (!usableConfig(text)) throw new Error("configuration missing");
          const started = await invoke<PluginReply | null>("plugin:vpn|startVpn", {
            ...(node ? { nodeName: node.name } : {}),
            configContent: text,
          });
          if (started?.success === false) throw new Error(started.message || "startVpn failed");
          await wait(1500);
          const status = await invoke<{ running?: boolean; status?: string } | null>("plugin:vpn|getVpnStatus");
          if (!(status?.running === true || status?.status === "connecting")) throw new Error("VPN did not start");
          setConnectionState("connected");
          void (async () => {
            try {
              await wait(500);
              await invoke("wait_api_ready", { timeoutMs: 5000 });
              await selectNodeForConnect({ nodeName: node?.name });
            } catch {
              // The tunnel runs with the core's own choice.
            }
          })();
        } else {
          const status = await invoke<{ running?: boolean } | null>("get_core_status");
          if (!status?.running) {
            await invoke("start_core");
            await wait(500);
            await invoke("reload_config");
          }
          if (node) await selectNodeForConnect({ nodeName: node.name }).catch(() => undefined);
          await invoke("enable_system_proxy");
          setConnectionState("connected");
        }
      } catch (failure) {
        log.error("[Mobile] connect failed:", failure);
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
      void (async () => {
        try {
          if (await isAndroid()) await invoke("plugin:vpn|stopVpn");
          else await invoke("disable_system_proxy");
        } catch (failure) {
          log.warn("[Mobile] disconnect failed:", failure);
        }
      })();
    }, 100);
  }, []);

  const noop = useCallback(() => {}, []);

  return (
    <ToastProvider>
      <div className="relative h-full w-full overflow-hidden bg-background" data-testid="mobile-shell">
        {session.view === "app" && <UserAlertBanner alerts={alerts} onDismiss={dismissAlert} />}
        <AnimatePresence>
          {notice && <MobileNoticeDialog key="notice" notice={notice} onClose={dismissNotice} />}
          {offer && !notice && <MobileUpdateDialog key="update" offer={offer} onClose={dismissOffer} />}
        </AnimatePresence>
        {/* Outside the presence group: the next view need not wait for the loading view to leave. */}
        {session.view === "loading" && (
          <motion.div
            initial={fade.initial}
            animate={fade.animate}
            className="absolute inset-0 flex flex-col items-center justify-center gap-4"
            data-testid="view-loading"
          >
            <img src={appIconPath} alt="" width={appIconSizes.loading.width} height={appIconSizes.loading.height} className="animate-pulse" />
            <p className="text-sm text-muted-foreground">{t("loading")}</p>
          </motion.div>
        )}
        <AnimatePresence mode="wait">
          {session.view === "init_error" && (
            <motion.div key="init_error" {...fade} className="flex h-full w-full items-center justify-center px-6" data-testid="view-init-error">
              <div className="flex w-full max-w-xs flex-col items-center text-center">
                <div className="mb-4 flex h-12 w-12 items-center justify-center rounded-full bg-destructive/10">
                  <XCircle className="h-6 w-6 text-destructive" />
                </div>
                <h1 className="mb-2 text-xl font-semibold text-foreground">{t("init_failed")}</h1>
                <p className="mb-6 break-words text-sm text-muted-foreground">{session.initError}</p>
                <Button onClick={session.retry}>{t("retry")}</Button>
              </div>
            </motion.div>
          )}
          {session.view === "app" && (
            <motion.div key="app" {...fade} className="h-full w-full">
              <SubscriptionProvider>
                <MobileHome
                  user={session.user}
                  connectionState={connectionState}
                  activeLocation={activeLocation}
                  activeNode={activeNode}
                  userCountryCode={realIp?.countryCode}
                  connectionTime={connectionTime}
                  realIp={realIp}
                  proxyIp={proxyIp}
                  proxyIpObtained={proxyIp !== null}
                  onConnect={(location, node) => void handleConnect(location, node)}
                  onDisconnect={handleDisconnect}
                  onLogout={() => void session.handleLogout()}
                  onRefreshSubscription={() => session.fetchSubscription()}
                  onViewChange={noop}
                />
              </SubscriptionProvider>
            </motion.div>
          )}
          {(session.view === "login" || session.view === "register") && (
            <motion.div key="auth" {...fade} className="h-full w-full">
              <AuthViews view={session.view} onSuccess={session.handleLoginSuccess} onViewChange={session.setView} />
            </motion.div>
          )}
        </AnimatePresence>
      </div>
    </ToastProvider>
  );
}
