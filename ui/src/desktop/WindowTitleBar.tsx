// The frameless window's own title bar: close, minimise and the strip that drags the window.
import { Minus, X } from "lucide-react";
import { invoke, platform } from "../bridge";
import { cn } from "../ui/cn";
import { DRAG_ATTRIBUTE } from "./dragRegions";
import { useLanguage } from "../i18n/LanguageProvider";

export interface WindowTitleBarProps {
  className?: string;
  currentView?: string;
  onClosePanel?: () => void;
}

function platformName(): string {
  try {
    return platform();
  } catch {
    const agent = navigator.userAgent;
    if (agent.includes("Mac")) return "macos";
    return agent.includes("Linux") ? "linux" : "windows";
  }
}

const drag = { [DRAG_ATTRIBUTE]: "" };

export function WindowTitleBar({ className = "", currentView = "dashboard", onClosePanel }: WindowTitleBarProps) {
  if (platformName() === "macos") {
    return (
      <div className={cn("pointer-events-none absolute inset-x-0 top-0 z-50 h-12", className)}>
        <div {...drag} className="pointer-events-auto absolute left-[78px] right-0 top-0 h-7" />
      </div>
    );
  }
  const { t } = useLanguage();
  const close = () => {
    if (currentView !== "dashboard" && onClosePanel) onClosePanel();
    else invoke("plugin:window|close").catch(() => {});
  };
  const minimise = () => {
    invoke("plugin:window|minimize").catch(() => {});
  };
  return (
    <div data-testid="window-title-bar" className={cn("pointer-events-none absolute inset-x-0 top-0 z-50 flex h-8 items-center", className)}>
      <div className="group pointer-events-auto flex items-center gap-2 pl-3">
        <button
          type="button"
          title={t("window_close")}
          onClick={close}
          className="flex h-3 w-3 items-center justify-center rounded-full bg-[#ff5f57]"
        >
          <X className="h-2 w-2 text-[#4a0000] opacity-0 group-hover:opacity-100" strokeWidth={3} />
        </button>
        <button
          type="button"
          title={t("window_minimise")}
          onClick={minimise}
          className="flex h-3 w-3 items-center justify-center rounded-full bg-[#febc2e]"
        >
          <Minus className="h-2 w-2 text-[#9a6700] opacity-0 group-hover:opacity-100" strokeWidth={3} />
        </button>
        <span title={t("window_unavailable")} className="h-3 w-3 cursor-not-allowed rounded-full bg-[#3a3a3c]" />
      </div>
      <div {...drag} className="pointer-events-auto h-full flex-1" />
    </div>
  );
}
