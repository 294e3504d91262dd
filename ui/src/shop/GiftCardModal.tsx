// The desktop gift-card dialog over the shop panel.
import { memo } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { Clock, Coins, Gift, HardDrive, Loader2, X } from "lucide-react";
import { Button } from "../ui/Button";
import { Input } from "../ui/Input";
import { useEscape } from "../ui/useEscape";
import { useLanguage } from "../i18n/LanguageProvider";

export interface GiftCardModalProps {
  open: boolean;
  onClose: () => void;
  code: string;
  setCode: (code: string) => void;
  loading: boolean;
  onRedeem: () => void;
}

const tiles = [
  { icon: Coins, label: "add_balance", tone: "text-yellow-500 bg-yellow-500/10" },
  { icon: Clock, label: "gift_extend_time", tone: "text-blue-500 bg-blue-500/10" },
  { icon: HardDrive, label: "add_traffic", tone: "text-green-500 bg-green-500/10" },
];

export const GiftCardModal = memo(function GiftCardModal({ open, onClose, code, setCode, loading, onRedeem }: GiftCardModalProps) {
  const { t } = useLanguage();
  const ready = code.trim() !== "" && !loading;
  useEscape(onClose, open);
  return (
    <Presence>
      {open && (
        <Animated
          key="gift-card"
          data-testid="gift-card-modal"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0, transition: { duration: 0 } }}
          onClick={onClose}
          className="absolute inset-0 z-50 flex items-center justify-center rounded-2xl bg-black/50 backdrop-blur-sm"
        >
          <Animated
            initial={{ scale: 0.95, opacity: 0 }}
            animate={{ scale: 1, opacity: 1 }}
            exit={{ opacity: 0, transition: { duration: 0 } }}
            onClick={(e) => e.stopPropagation()}
            className="w-[420px] max-w-[90%] overflow-hidden rounded-2xl border border-border bg-card shadow-2xl"
          >
            <div className="flex items-start gap-3 bg-gradient-to-r from-yellow-500/10 to-orange-500/10 p-5">
              <span className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-gradient-to-br from-yellow-400 to-orange-500 text-white">
                <Gift className="h-5 w-5" />
              </span>
              <div className="min-w-0 flex-1">
                <h3 className="font-semibold text-foreground">{t("redeem_gift_card")}</h3>
                <p className="mt-0.5 text-xs text-muted-foreground">{t("gift_card_hint")}</p>
              </div>
              <button type="button" aria-label={t("close")} onClick={onClose} className="rounded p-1 text-muted-foreground hover:bg-white/10 hover:text-foreground">
                <X className="h-4 w-4" />
              </button>
            </div>
            <div className="space-y-4 p-5">
              <div className="grid grid-cols-3 gap-2">
                {tiles.map(({ icon: Icon, label, tone }) => (
                  <div key={label} className="flex flex-col items-center gap-1.5 rounded-lg bg-secondary/40 py-3">
                    <span className={`rounded-full p-2 ${tone}`}>
                      <Icon className="h-4 w-4" />
                    </span>
                    <span className="text-center text-xs text-muted-foreground label-wrap">{t(label)}</span>
                  </div>
                ))}
              </div>
              <Input
                data-testid="gift-card-input"
                autoFocus
                placeholder={t("gift_code_placeholder")}
                value={code}
                startIcon={<Gift className="h-4 w-4" />}
                onChange={(e) => setCode(e.target.value.toUpperCase())}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && ready) onRedeem();
                }}
                className="font-mono"
              />
              <div className="flex gap-2">
                <Button variant="outline" className="flex-1 border-border" disabled={loading} onClick={onClose}>
                  {t("cancel")}
                </Button>
                <Button
                  data-testid="gift-card-redeem"
                  disabled={!ready}
                  onClick={onRedeem}
                  className="flex-1 bg-gradient-to-r from-yellow-500 to-orange-500 text-yellow-950 hover:opacity-90"
                >
                  {loading ? <Loader2 className="mr-2 h-4 w-4 animate-spin" /> : <Gift className="mr-2 h-4 w-4" />}
                  {loading ? t("redeeming") : t("redeem_now")}
                </Button>
              </div>
            </div>
          </Animated>
        </Animated>
      )}
    </Presence>
  );
});
GiftCardModal.displayName = "GiftCardModal";
