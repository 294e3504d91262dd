// Full-screen advanced settings: the proxy mode and the export of the diagnostics archive.
import { useEffect, useRef, useState } from "react";
import { Animated } from "../ui/Animated";
import { ArrowLeft, Check, ChevronRight, Download, Loader2, Radio } from "lucide-react";
import { invoke, platform } from "../bridge";
import { useProxyMode } from "../dashboard/useProxyMode";
import { useLanguage } from "../i18n/LanguageProvider";
import { frontendLogger as log } from "../logger";
import { cn } from "../ui/cn";
import { useGlassClass } from "./useGlass";

export const EXPORTED_HOLD_MS = 3000;

function platformName(): string {
  try {
    return platform();
  } catch {
    return "";
  }
}

/** Writes the diagnostics archive and shows it where the platform can; resolves with its path. */
export async function exportDiagnostics(): Promise<string> {
  const path = await invoke<string>("export_diagnostic_logs");
  const name = platformName();
  if (name === "android") await invoke("plugin:vpn|openFileInExplorer", { path });
  else if (name !== "ios") await invoke("plugin:opener|reveal_item_in_dir", { path });
  return path;
}

export function AdvancedSettingsPanel({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  const glass = useGlassClass();
  const { mode, switching, setMode, modes } = useProxyMode();
  const [exporting, setExporting] = useState(false);
  const [exported, setExported] = useState(false);
  const live = useRef(true);
  const holdTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (holdTimer.current) clearTimeout(holdTimer.current);
    };
  }, []);

  const runExport = async () => {
    if (exporting) return;
    setExporting(true);
    setExported(false);
    try {
      await exportDiagnostics();
      if (!live.current) return;
      setExported(true);
      if (holdTimer.current) clearTimeout(holdTimer.current);
      holdTimer.current = setTimeout(() => live.current && setExported(false), EXPORTED_HOLD_MS);
    } catch (failure) {
      log.warn("Diagnostics export failed:", failure);
    } finally {
      if (live.current) setExporting(false);
    }
  };

  const current = modes.find((m) => m.value === mode);

  return (
    <Animated
      data-testid="advanced-settings"
      className="fixed inset-0 z-50 flex flex-col bg-background"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.2 }}
    >
      <div className="safe-area-top shrink-0 border-b border-border/60">
      <div className="flex items-center gap-3 px-4 pb-3 pt-3">
        <button
          type="button"
          aria-label={t("back")}
          data-testid="advanced-back"
          onClick={onClose}
          className="flex h-9 w-9 items-center justify-center rounded-full bg-card/70 text-foreground"
        >
          <ArrowLeft className="h-5 w-5" />
        </button>
        <h1 className="text-base font-semibold text-foreground">{t("advanced_settings")}</h1>
      </div>
      </div>
      <div className="safe-area-bottom custom-scrollbar min-h-0 flex-1 overflow-y-auto">
      <div className="space-y-4 p-4">
        <div className={cn(glass, "rounded-2xl p-4")}>
          <div className="mb-3 flex items-center gap-3">
            <span className="flex h-9 w-9 items-center justify-center rounded-xl bg-primary/15 text-primary">
              <Radio className="h-4 w-4" />
            </span>
            <h2 className="font-semibold text-foreground">{t("proxy_mode")}</h2>
          </div>
          <div className="grid grid-cols-3 gap-2">
            {modes.map((m) => (
              <button
                key={m.value}
                type="button"
                data-testid={`advanced-mode-${m.value}`}
                aria-pressed={m.value === mode}
                disabled={switching}
                onClick={() => setMode(m.value).catch((failure) => log.error("Failed to switch proxy mode:", failure))}
                className={cn(
                  "rounded-xl border px-2 py-2.5 text-xs font-medium transition-colors",
                  m.value === mode ? "border-primary bg-primary/15 text-primary" : "border-border bg-card/50 text-muted-foreground",
                  switching && "opacity-50",
                )}
              >
                {t(m.label)}
              </button>
            ))}
          </div>
          {current && (
            <p className="mt-3 text-xs text-muted-foreground" data-testid="mode-description">
              {t(current.description)}
            </p>
          )}
        </div>
        <button
          type="button"
          data-testid="export-logs"
          disabled={exporting}
          onClick={() => void runExport()}
          className={cn(glass, "flex w-full items-center gap-3 rounded-2xl p-4 text-left disabled:cursor-wait")}
        >
          <span
            className={cn(
              "flex h-10 w-10 shrink-0 items-center justify-center rounded-xl",
              exported ? "bg-accent/15 text-accent" : "bg-primary/15 text-primary",
            )}
          >
            {exporting ? <Loader2 className="h-5 w-5 animate-spin" /> : exported ? <Check className="h-5 w-5" /> : <Download className="h-5 w-5" />}
          </span>
          <span className="min-w-0 flex-1">
            <span className="block font-medium text-foreground" data-testid="export-title">
              {exporting ? t("exporting_logs") : exported ? t("export_success") : t("export_logs")}
            </span>
            <span className="block truncate text-xs text-muted-foreground">{t("export_logs_desc")}</span>
          </span>
          <ChevronRight className="h-4 w-4 shrink-0 text-muted-foreground" />
        </button>
      </div>
      </div>
    </Animated>
  );
}
