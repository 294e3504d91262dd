// The mobile layout's root: the session's views (loading, start-up failure, sign-in, the app), the notice
// dialogs and alerts over them; the state and connect flows live in `useMobileShell`.
import { useCallback } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { XCircle } from "lucide-react";
import { AuthViews } from "../auth/AuthViews";
import { appIconPath, appIconSizes } from "../config";
import { SubscriptionProvider } from "../dashboard/SubscriptionProvider";
import { NoticeToasts } from "../dashboard/useNoticeToast";
import { SettingsFileNotices } from "../feedback/SettingsFileNotices";
import { ToastProvider } from "../feedback/Toast";
import { UserAlertBanner } from "../feedback/UserAlertBanner";
import { useLanguage } from "../i18n/LanguageProvider";
import { InitFailureDetail, useFailureCount } from "../session/InitFailureDetail";
import { useInitFailureDetail } from "../session/initFailure";
import { Button } from "../ui/Button";
import { MobileNoticeDialog, MobileUpdateDialog } from "./MobileDialogs";
import { MobileHome } from "./MobileHome";
import { useMobileShell } from "./useMobileShell";

const fade = { initial: { opacity: 0 }, animate: { opacity: 1 }, exit: { opacity: 0 } };

export function MobileShell() {
  const { t } = useLanguage();
  const shell = useMobileShell();
  const { session, notice, offer, proxyIp, handleConnect } = shell;
  const failure = useInitFailureDetail(session.view === "init_error", useFailureCount(session.view));

  const noop = useCallback(() => {}, []);

  return (
    <ToastProvider>
      <SettingsFileNotices />
      <NoticeToasts notice={shell.roadNotice} />
      <div className="relative h-full w-full overflow-hidden bg-background" data-testid="mobile-shell">
        {session.view === "app" && <UserAlertBanner alerts={shell.alerts} onDismiss={shell.dismissAlert} />}
        <Presence>
          {notice && <MobileNoticeDialog key="notice" notice={notice} onClose={shell.dismissNotice} />}
          {offer && !notice && <MobileUpdateDialog key="update" offer={offer} onClose={shell.dismissOffer} />}
        </Presence>
        {/* Outside the presence group: the next view need not wait for the loading view to leave. */}
        {session.view === "loading" && (
          <Animated
            initial={fade.initial}
            animate={fade.animate}
            className="absolute inset-0 flex flex-col items-center justify-center gap-4"
            data-testid="view-loading"
          >
            <img src={appIconPath} alt="" width={appIconSizes.loading.width} height={appIconSizes.loading.height} className="animate-pulse" />
            <p className="text-sm text-muted-foreground">{t("loading")}</p>
          </Animated>
        )}
        <Presence mode="wait">
          {session.view === "init_error" && (
            <Animated key="init_error" {...fade} className="flex h-full w-full items-center justify-center px-6" data-testid="view-init-error">
              <div className="flex w-full max-w-xs flex-col items-center text-center">
                <div className="mb-4 flex h-12 w-12 items-center justify-center rounded-full bg-destructive/10">
                  <XCircle className="h-6 w-6 text-destructive" />
                </div>
                <h1 className="mb-2 text-xl font-semibold text-foreground">{t("init_failed")}</h1>
                <p data-testid="init-error-text" className="mb-2 break-words text-sm text-muted-foreground">{session.initError}</p>
                <InitFailureDetail {...failure} />
                <Button onClick={session.retry}>{t("retry")}</Button>
              </div>
            </Animated>
          )}
          {session.view === "app" && (
            <Animated key="app" {...fade} className="h-full w-full">
              <SubscriptionProvider user={session.user}>
                <MobileHome
                  user={session.user}
                  connectionState={shell.connectionState}
                  activeLocation={shell.activeLocation}
                  activeNode={shell.activeNode}
                  userCountryCode={shell.realIp?.countryCode}
                  connectionTime={shell.connectionTime}
                  realIp={shell.realIp}
                  proxyIp={proxyIp}
                  proxyIpObtained={proxyIp !== null}
                  onConnect={(location, node) => void handleConnect(location, node)}
                  onDisconnect={shell.handleDisconnect}
                  onLogout={() => void session.handleLogout()}
                  onRefreshSubscription={() => session.fetchSubscription()}
                  onViewChange={noop}
                />
              </SubscriptionProvider>
            </Animated>
          )}
          {(session.view === "login" || session.view === "register") && (
            <Animated key="auth" {...fade} className="h-full w-full">
              <AuthViews view={session.view} onSuccess={session.handleLoginSuccess} onViewChange={session.setView} />
            </Animated>
          )}
        </Presence>
      </div>
    </ToastProvider>
  );
}
