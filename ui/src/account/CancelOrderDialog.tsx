// The confirmation before a pending order is cancelled on the panel, shared by the orders panel and the shop's
// payment screens.
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { AlertCircle, Loader2 } from "lucide-react";
import { useLanguage } from "../i18n/LanguageProvider";

export interface CancelOrderDialogProps {
  open: boolean;
  tradeNo: string | null;
  cancelling: boolean;
  /** "Continue paying" and a click beside the card (not while the cancel runs). */
  onKeep: () => void;
  onConfirm: () => void;
}

export function CancelOrderDialog({ open, tradeNo, cancelling, onKeep, onConfirm }: CancelOrderDialogProps) {
  const { t } = useLanguage();
  return (
    <Presence>
      {open && (
        <Animated
          key="cancel"
          data-testid="cancel-dialog"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          onClick={() => {
            if (!cancelling) onKeep();
          }}
          className="absolute inset-0 z-50 flex items-center justify-center bg-black/60 p-4"
        >
          <Animated
            initial={{ scale: 0.95 }}
            animate={{ scale: 1 }}
            exit={{ scale: 0.95 }}
            onClick={(e) => e.stopPropagation()}
            className="w-full max-w-sm rounded-2xl border border-white/10 bg-card p-6 text-center shadow-2xl"
          >
            <AlertCircle className="mx-auto mb-3 h-10 w-10 text-red-500" />
            <h3 className="mb-2 text-lg font-semibold">{t("confirm_cancel_title")}</h3>
            <p className="mb-2 text-sm text-muted-foreground">{t("confirm_cancel_text")}</p>
            <p className="mb-5 break-all font-mono text-xs text-muted-foreground">{tradeNo}</p>
            <div className="flex gap-3">
              <button type="button" data-testid="cancel-keep" disabled={cancelling} onClick={onKeep} className="h-10 flex-1 rounded-md border border-white/10 text-sm hover:bg-white/5 disabled:opacity-50">
                {t("continue_paying")}
              </button>
              <button
                type="button"
                data-testid="cancel-confirm"
                disabled={cancelling}
                onClick={onConfirm}
                className="flex h-10 flex-1 items-center justify-center gap-2 rounded-md bg-red-600 text-sm font-medium text-white hover:bg-red-700 disabled:opacity-50"
              >
                {cancelling && <Loader2 className="h-4 w-4 animate-spin" />}
                {t("confirm_cancel")}
              </button>
            </div>
          </Animated>
        </Animated>
      )}
    </Presence>
  );
}
