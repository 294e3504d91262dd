// The page's boot: console forwarding, stored theme, title, platform class, key guards, and the layout root.
import { StrictMode, Suspense, lazy, useState } from "react";
import { createRoot } from "react-dom/client";
import { platform } from "./bridge";
import { appConfig } from "./config";
import { installKeyGuards } from "./keys";
import { LoadingView } from "./LoadingView";
import { frontendLogger, installConsoleForwarding } from "./logger";
import { LanguageProvider } from "./i18n/LanguageProvider";
import { UiScaleProvider } from "./scale/UiScaleProvider";
import { ThemeProvider } from "./theme/ThemeProvider";
import { readStoredThemeIndex } from "./theme/themeIndex";
import { applyThemeColors, themeAt } from "./theme/themes";
import "./index.css";

const App = lazy(() => import("./App"));
const MobileApp = lazy(() => import("./MobileApp"));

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

export function Boot() {
  const [name] = useState(() => readPlatform() ?? "");
  const [isMobile] = useState(() => {
    const mobile = isMobilePlatform(name);
    frontendLogger.info(`[Platform] Detected: ${name}, isMobile: ${mobile}`);
    return mobile;
  });

  return (
    <ThemeProvider>
      <Suspense fallback={<LoadingView />}>
        <LanguageProvider>
          {isMobile ? (
            <MobileApp />
          ) : (
            <UiScaleProvider>
              <App />
            </UiScaleProvider>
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

export function paintStoredTheme(index: number): void {
  applyThemeColors(themeAt(index).colors);
}

export function bootPage(rootElement: HTMLElement, options: BootOptions = {}): void {
  installConsoleForwarding();
  (options.paintTheme ?? paintStoredTheme)(readStoredThemeIndex());
  document.title = appConfig.displayName;
  const name = readPlatform();
  if (name !== null) document.documentElement.classList.add(`platform-${name}`);
  installKeyGuards(document);
  createRoot(rootElement).render(
    <StrictMode>
      <Boot />
    </StrictMode>,
  );
}
