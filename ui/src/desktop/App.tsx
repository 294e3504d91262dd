// The desktop root: the session's views, the user alerts, an important notice and the update offer.
import { Suspense, lazy, useEffect, useRef, useState } from "react";
import { XCircle } from "lucide-react";
import { AuthViews } from "../auth/AuthViews";
import { appIconPath } from "../config";
import { SettingsFileNotices } from "../feedback/SettingsFileNotices";
import { ToastProvider } from "../feedback/Toast";
import { UserAlertBanner } from "../feedback/UserAlertBanner";
import { useUserAlerts } from "../feedback/useUserAlerts";
import { Button } from "../ui/Button";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { OssConfigProvider, useOssConfig } from "../session/OssConfigProvider";
import { useAppSession } from "../session/useAppSession";
import { InitFailureDetail, useFailureCount } from "../session/InitFailureDetail";
import { useInitFailureDetail } from "../session/initFailure";
import { useStartupNotices } from "../session/useStartupNotices";
import { CopyLogsButton } from "./CopyLogsButton";
import { installDragHandling, watchDragRegions } from "./dragRegions";
import { retryTimeLeft } from "./startupRetry";
import { WindowTitleBar } from "./WindowTitleBar";
import { useLanguage } from "../i18n/LanguageProvider";

const loadSignedIn = () => import("./SignedIn");
const SignedIn = lazy(loadSignedIn);
const StartupDialogs = lazy(() => import("./StartupDialogs"));
// The signed-in layout is fetched in the background once the user starts on the sign-in view (a key or a press):
// a sign-in takes longer than the fetch, and a window left waiting does not hold the layout's code.
const SIGN_IN_STARTS = ["keydown", "pointerdown"] as const;

const fade = { initial: { opacity: 0 }, animate: { opacity: 1 }, exit: { opacity: 0 } };

export function AppShell() {
  const { t } = useLanguage();
  const { config } = useOssConfig();
  const session = useAppSession({});
  const { alerts, dismissAlert } = useUserAlerts(session.user);
  const { notice, dismissNotice, offer, dismissOffer } = useStartupNotices(session.view === "app", config);
  // Mounted from the first notice or offer on, so that they leave with their exit animation.
  const [dialogsWanted, setDialogsWanted] = useState(false);
  if (!dialogsWanted && (notice || offer)) setDialogsWanted(true);

  useEffect(() => {
    installDragHandling();
    return watchDragRegions();
  }, []);

  // A retry keeps the failure screen up, its button busy, until the start-up has settled again.
  const [retryStartedAt, setRetryStartedAt] = useState<number | null>(null);
  const lastInitError = useRef<string | null>(null);
  if (session.initError !== null) lastInitError.current = session.initError;
  useEffect(() => {
    if (retryStartedAt === null) return;
    const left = retryTimeLeft(session.view, retryStartedAt, Date.now());
    if (session.view === "loading") return;
    const timer = setTimeout(() => setRetryStartedAt(null), left);
    return () => clearTimeout(timer);
  }, [session.view, retryStartedAt]);
  const retrying = retryStartedAt !== null;
  const retry = () => {
    setRetryStartedAt(Date.now());
    session.retry();
  };
  const failureShown = session.view === "init_error" || (retrying && session.view === "loading");
  const failures = useFailureCount(session.view);
  const failure = useInitFailureDetail(failureShown, failures);

  const authView = session.view === "login" || session.view === "register";
  useEffect(() => {
    if (!authView) return;
    const prefetch = () => void loadSignedIn().catch(() => {});
    for (const name of SIGN_IN_STARTS) document.addEventListener(name, prefetch, { capture: true, once: true });
    return () => {
      for (const name of SIGN_IN_STARTS) document.removeEventListener(name, prefetch, { capture: true });
    };
  }, [authView]);
  return (
    <ToastProvider>
      <SettingsFileNotices />
      <div className="relative h-full w-full overflow-hidden bg-background">
        {session.view === "app" && <UserAlertBanner alerts={alerts} onDismiss={dismissAlert} />}
        {dialogsWanted && (
          <Suspense fallback={null}>
            <StartupDialogs notice={notice} onCloseNotice={dismissNotice} offer={offer} onCloseOffer={dismissOffer} />
          </Suspense>
        )}
        {/* Outside the presence group: the next view need not wait for the loading view to leave. */}
        {session.view === "loading" && !failureShown && (
          <Animated initial={fade.initial} animate={fade.animate} className="absolute inset-0 flex flex-col" data-testid="view-loading">
            <WindowTitleBar />
            <div className="h-10 w-full shrink-0" />
            <div className="flex flex-1 flex-col items-center justify-center gap-4">
              <img src={appIconPath} alt={t("loading")} width={48} height={48} className="animate-pulse" />
              <p className="text-sm text-muted-foreground">{t("loading")}</p>
            </div>
          </Animated>
        )}
        {/* The first view shows at once; the views after it fade in. */}
        <Presence mode="wait" initial={false}>
          {failureShown && (
            <Animated key="init_error" {...fade} className="relative flex h-full w-full flex-col" data-testid="view-init-error">
              <WindowTitleBar />
              <div className="h-10 w-full shrink-0" />
              <div className="flex flex-1 items-center justify-center px-6">
                <div className="flex w-full max-w-sm flex-col items-center text-center">
                  <div className="mb-4 flex h-12 w-12 items-center justify-center rounded-full bg-destructive/10">
                    <XCircle className="h-6 w-6 text-destructive" />
                  </div>
                  <h1 className="mb-2 text-xl font-semibold text-foreground">{t("init_failed")}</h1>
                  <p data-testid="init-error-text" className="mb-2 break-words text-sm text-muted-foreground">
                    {session.initError ?? lastInitError.current}
                  </p>
                  {/* While a retry runs, what the last one ended in is not its answer. */}
                  <InitFailureDetail cause={failure.cause} retryFailed={failure.retryFailed && !retrying} />
                  <div className="flex gap-3">
                    <Button data-testid="init-retry" isLoading={retrying} onClick={retry}>
                      {t("retry")}
                    </Button>
                    <CopyLogsButton />
                  </div>
                </div>
              </div>
            </Animated>
          )}
          {session.view === "app" && (
            <Animated key="app" {...fade} className="h-full w-full">
              <Suspense fallback={null}>
                <SignedIn user={session.user} onLogout={session.handleLogout} />
              </Suspense>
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

export default function App() {
  return (
    <OssConfigProvider>
      <AppShell />
    </OssConfigProvider>
  );
}
