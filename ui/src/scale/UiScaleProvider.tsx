// Fits the desktop page to the monitor: web-view zoom s and a window of 1100·s x 720·s logical pixels.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { shellWindow } from "../bridge/commands";
import {
  clampScale,
  computeAutoScale,
  readScalePreference,
  windowSizeFor,
  writeScalePreference,
} from "./uiScale";

export interface UiScaleContextValue {
  scale: number;
  isAuto: boolean;
  setScale: (value: number) => void;
  setAutoScale: () => void;
  resetScale: () => void;
}

const UiScaleContext = createContext<UiScaleContextValue | null>(null);

async function applyScale(scale: number): Promise<void> {
  try {
    await shellWindow.setZoom(scale);
    const { width, height } = windowSizeFor(scale);
    await shellWindow.setSize(width, height);
  } catch {
    // A refused zoom or resize leaves the page as it is.
  }
}

/** The monitor's logical size, or null when the window is on no monitor. */
async function monitorAutoScale(): Promise<number | null> {
  const monitor = await shellWindow.currentMonitor();
  if (!monitor) return null;
  const factor = (await shellWindow.scaleFactor()) || 1;
  return computeAutoScale(monitor.size.width / factor, monitor.size.height / factor);
}

export function UiScaleProvider({ children }: { children: ReactNode }) {
  const [scale, setScaleState] = useState(1);
  const [isAuto, setIsAuto] = useState(true);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    (async () => {
      try {
        const monitor = await shellWindow.currentMonitor();
        if (!monitor) return;
        const factor = (await shellWindow.scaleFactor()) || 1;
        const stored = readScalePreference();
        if (stored && !stored.isAuto) {
          setScaleState(stored.scale);
          setIsAuto(false);
          await applyScale(stored.scale);
          return;
        }
        const auto = computeAutoScale(monitor.size.width / factor, monitor.size.height / factor);
        setScaleState(auto);
        setIsAuto(true);
        await applyScale(auto);
      } catch {
        // Without the shell's answers the page keeps its size.
      } finally {
        // Told to whoever sizes the window after a load (the window tests), so the first scale cannot undo theirs.
        document.documentElement.dataset.windowScaled = "true";
      }
    })();
  }, []);

  // In automatic mode a move to a monitor with another scale factor recomputes the scale.
  useEffect(() => {
    if (!isAuto) return;
    let active = true;
    const unlisten = shellWindow.onScaleChanged(() => {
      monitorAutoScale().then(
        (auto) => {
          if (!active || auto === null) return;
          setScaleState(auto);
          void applyScale(auto);
        },
        () => {},
      );
    });
    return () => {
      active = false;
      unlisten();
    };
  }, [isAuto]);

  const setScale = useCallback((value: number) => {
    const clamped = clampScale(value);
    setScaleState(clamped);
    setIsAuto(false);
    writeScalePreference({ scale: clamped, isAuto: false });
    void applyScale(clamped);
  }, []);

  const setAutoScale = useCallback(() => {
    monitorAutoScale().then(
      (auto) => {
        if (auto === null) return;
        setScaleState(auto);
        setIsAuto(true);
        writeScalePreference({ scale: auto, isAuto: true });
        void applyScale(auto);
      },
      () => {},
    );
  }, []);

  const resetScale = useCallback(() => {
    setScaleState(1);
    setIsAuto(false);
    writeScalePreference({ scale: 1, isAuto: false });
    void applyScale(1);
  }, []);

  const value = useMemo(
    () => ({ scale, isAuto, setScale, setAutoScale, resetScale }),
    [scale, isAuto, setScale, setAutoScale, resetScale],
  );
  return <UiScaleContext.Provider value={value}>{children}</UiScaleContext.Provider>;
}

export function useUiScale(): UiScaleContextValue | null {
  return useContext(UiScaleContext);
}
