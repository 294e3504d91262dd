import { Animated } from "../ui/Animated";
import { ExternalLink, X } from "lucide-react";
import { commands } from "../bridge/commands";
import { appConfig } from "../config";
import { Button } from "../ui/Button";
import { isWebAddress } from "./noticeRule";
import { useLanguage } from "../i18n/LanguageProvider";

export interface UpdateDialogProps {
  newVersion: string;
  notes: string | null;
  downloadUrl: string | null;
  onClose: () => void;
}

export function UpdateDialog({ newVersion, notes, downloadUrl, onClose }: UpdateDialogProps) {
  const { t } = useLanguage();
  const update = async () => {
    if (downloadUrl && isWebAddress(downloadUrl)) {
      try {
        await commands.openExternalUrl(downloadUrl);
      } catch {
        window.open(downloadUrl, "_blank");
      }
    }
    onClose();
  };
  return (
    <Animated
      data-testid="update-dialog"
      className="fixed inset-0 z-[60] flex items-center justify-center bg-black/40 px-4"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      onClick={onClose}
    >
      <Animated
        className="w-full max-w-xs overflow-hidden rounded-xl border border-white/10 bg-card shadow-2xl"
        initial={{ opacity: 0, y: 8 }}
        animate={{ opacity: 1, y: 0 }}
        exit={{ opacity: 0, y: 8 }}
        transition={{ duration: 0.15 }}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="h-1 bg-accent" />
        <div className="p-5">
          <div className="mb-3 flex items-center justify-between">
            <h2 className="text-base font-semibold text-foreground">{t("update_available")}</h2>
            <button type="button" aria-label={t("close")} onClick={onClose} className="rounded p-1 text-muted-foreground hover:text-foreground">
              <X className="h-4 w-4" />
            </button>
          </div>
          <p className="mb-3 text-sm text-muted-foreground">
            <span className="font-mono">{appConfig.version}</span> → <span className="font-mono text-accent">{newVersion}</span>
          </p>
          {notes && (
            <div className="custom-scrollbar mb-3 max-h-24 overflow-y-auto whitespace-pre-wrap rounded-md bg-muted/50 p-3 text-xs text-muted-foreground">
              {notes}
            </div>
          )}
          <div className="flex justify-end gap-2">
            <Button size="sm" variant="ghost" onClick={onClose}>
              {t("later")}
            </Button>
            {downloadUrl && isWebAddress(downloadUrl) && (
              <Button size="sm" onClick={update}>
                {t("update")}
                <ExternalLink className="ml-1.5 h-3.5 w-3.5" />
              </Button>
            )}
          </div>
        </div>
      </Animated>
    </Animated>
  );
}
