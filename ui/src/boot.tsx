// The page's boot: console forwarding, stored theme, title, platform class, key guards, and the layout root.
import { StrictMode, Suspense, lazy, useEffect, useState, type ComponentType } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { platform } from "./bridge";
import { appConfig } from "./config";
import { installKeyGuards } from "./keys";
import { LoadingView } from "./LoadingView";
import { frontendLogger, installConsoleForwarding } from "./logger";
import { loadLanguageTexts } from "./i18n/dictionary";
import { initialLanguage } from "./i18n/language";
import { LanguageProvider } from "./i18n/LanguageProvider";
import { askStartupQuestions } from "./session/startupQuestions";
import { UiScaleProvider } from "./scale/UiScaleProvider";
import { ThemeProvider } from "./theme/ThemeProvider";
import { readStoredThemeIndex } from "./theme/themeIndex";
import { applyTheme, themeAt } from "./theme/themes";
import "./index.css";

const loadApp = () => import("./App");
const loadMobileApp = () => import("./MobileApp");
const App = lazy(loadApp);
const MobileApp = lazy(loadMobileApp);
// How long the first render waits, once the layout is loaded, for start-up answers still on their way.
const ANSWER_WAIT_MS = 50;

export function isMobilePlatform(name: string): boolean {
  return name === "android" || name === "ios";
}

function readPlatform(): string | null {
  try {
    return platform();
  } catch {
    return null;
  }
}

/** `root`: the layout's root when it is already loaded; otherwise the platform's root is fetched while a loading view shows. */
export function Boot({ root: Root }: { root?: ComponentType } = {}) {
  const [name] = useState(() => readPlatform() ?? "");
  const [isMobile] = useState(() => {
    const mobile = isMobilePlatform(name);
    frontendLogger.info(`[Platform] Detected: ${name}, isMobile: ${mobile}`);
    return mobile;
  });
  // The phone layout never sizes its window: nothing of the page's own sizing is to come.
  useEffect(() => {
    if (isMobile) document.documentElement.dataset.windowScaled = "true";
  }, [isMobile]);

  return (
    <ThemeProvider>
      <Suspense fallback={<LoadingView />}>
        <LanguageProvider>
          {isMobile ? (
            Root ? <Root /> : <MobileApp />
          ) : (
            <UiScaleProvider>{Root ? <Root /> : <App />}</UiScaleProvider>
          )}
        </LanguageProvider>
      </Suspense>
    </ThemeProvider>
  );
}

export interface BootOptions {
  /** Writes a theme's colour variables onto the document root. */
  paintTheme?: (index: number) => void;
}

// The theme's kind goes on the body with its colours, so the first frame already shows the theme's own text
// colours rather than a second frame repainting them.
export function paintStoredTheme(index: number): void {
  applyTheme(themeAt(index));
}

/**
 * Boots the page. The layout's root module and the page language's texts are fetched before the first render: a
 * root that suspends would be rendered again in slices between frames, which delays the first screen. For the same reason the first render
 * waits a little for the start-up answers, so that it shows the view they lead to. Returns the page's React root,
 * which the caller unmounts when the page should end.
 */
export async function bootPage(rootElement: HTMLElement, options: BootOptions = {}): Promise<ReactRoot> {
  installConsoleForwarding();
  (options.paintTheme ?? paintStoredTheme)(readStoredThemeIndex());
  document.title = appConfig.displayName;
  const name = readPlatform();
  if (name !== null) document.documentElement.classList.add(`platform-${name}`);
  installKeyGuards(document);
  const answered = askStartupQuestions();
  const [{ default: Root }] = await Promise.all([
    isMobilePlatform(name ?? "") ? loadMobileApp() : loadApp(),
    // The page language's texts, so that the first render shows them.
    loadLanguageTexts(initialLanguage()),
  ]);
  // Answers due shortly are worth a short wait: the first render then shows their view, not the loading view.
  await Promise.race([answered, new Promise((resolve) => setTimeout(resolve, ANSWER_WAIT_MS))]);
  const reactRoot = createRoot(rootElement);
  reactRoot.render(
    <StrictMode>
      <Boot root={Root} />
    </StrictMode>,
  );
  return reactRoot;
}
