// The page's session: which of five views fills the window, the signed-in user and the start-up sequence.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen } from "../bridge";
import { useLanguage } from "../i18n/LanguageProvider";
import { SESSION_EXPIRED, USER_INFO_UPDATED, commands, type User } from "../bridge/commands";
import { endsSession, readCommandFailure } from "./failures";
import { useOssConfig } from "./OssConfigProvider";
import { subscriptionDownload, subscriptionEvents } from "./subscriptionEvents";
import { stopOrderPolling } from "../shop/orderPoller";
import { settledStartupAnswers, takeConfigAnswer, takeCredentialsAnswer } from "./startupQuestions";

export type View = "loading" | "login" | "register" | "app" | "init_error";

export interface AppSessionOptions {
  onLoginSuccess?: (user: User) => void;
  onLogout?: () => void;
}

export const SUBSCRIPTION_RETRY_MS = 2000;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function onceOnline(handler: () => void): void {
  window.addEventListener("online", handler, { once: true });
}

export function useAppSession(options: AppSessionOptions = {}) {
  // The panel writes its messages in the language it is told.
  const { language } = useLanguage();
  useEffect(() => {
    void Promise.resolve()
      .then(() => invoke("set_panel_language", { language }))
      .catch(() => {});
  }, [language]);
  const { setConfig } = useOssConfig();
  const [view, setView] = useState<View>(() => {
    const early = settledStartupAnswers();
    if (!early) return "loading";
    return early.signedIn ? "app" : "login";
  });
  const [user, setUser] = useState<User | null>(null);
  const [initError, setInitError] = useState<string | null>(null);
  const [restarts, setRestarts] = useState(0);
  const started = useRef(false);
  const fetching = useRef(false);
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const fetchSubscription = useCallback(async (attempts = 3) => {
    if (fetching.current) return;
    fetching.current = true;
    try {
      await subscriptionDownload.during(async () => {
        for (let attempt = 1; attempt <= attempts; attempt++) {
          try {
            const fresh = await commands.fetchAndSaveSubscription();
            setUser(fresh);
            subscriptionEvents.emit();
            return;
          } catch {
            if (attempt < attempts) await wait(SUBSCRIPTION_RETRY_MS);
          }
        }
      });
    } finally {
      fetching.current = false;
    }
  }, []);

  const afterSignIn = useCallback(
    (signedIn: User) => {
      setUser(signedIn);
      setView("app");
      void fetchSubscription(3);
      commands.startUserRefresh().catch(() => {});
      commands.preloadUserData().catch(() => {});
    },
    [fetchSubscription],
  );

  const restart = useCallback(() => {
    started.current = false;
    setRestarts((n) => n + 1);
  }, []);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    (async () => {
      const signedIn = await takeCredentialsAnswer();
      if (signedIn) setView("app");
      try {
        setConfig(await takeConfigAnswer());
      } catch (failure) {
        setInitError(readCommandFailure(failure).message || "Unknown error");
        if (signedIn) {
          setView("app");
          onceOnline(() => {
            setInitError(null);
            restart();
          });
        } else {
          setView("init_error");
        }
        return;
      }
      if (!signedIn) {
        setView("login");
        return;
      }
      try {
        afterSignIn(await commands.getUserInfo());
      } catch (failure) {
        const read = readCommandFailure(failure);
        if (endsSession(read)) {
          setUser(null);
          setView("login");
          return;
        }
        onceOnline(() => {
          commands.getUserInfo().then(afterSignIn, () => {});
        });
      }
    })();
  }, [restarts, setConfig, afterSignIn, restart]);

  useEffect(() => {
    const offUser = listen<User>(USER_INFO_UPDATED, (e) => {
      setUser(e.payload);
      subscriptionEvents.emit();
    });
    const offExpired = listen(SESSION_EXPIRED, () => {
      stopOrderPolling();
      setUser(null);
      setView("login");
    });
    return () => {
      offUser();
      offExpired();
    };
  }, []);

  const handleLoginSuccess = useCallback(
    (signedIn: User) => {
      afterSignIn(signedIn);
      optionsRef.current.onLoginSuccess?.(signedIn);
    },
    [afterSignIn],
  );

  const handleLogout = useCallback(async () => {
    stopOrderPolling();
    await commands.logout().catch(() => {});
    setUser(null);
    setView("login");
    optionsRef.current.onLogout?.();
  }, []);

  const retry = useCallback(() => {
    setInitError(null);
    setView("loading");
    restart();
  }, [restart]);

  return { view, user, initError, setView, setUser, handleLoginSuccess, handleLogout, fetchSubscription, retry };
}

export type AppSession = ReturnType<typeof useAppSession>;
