// The compact gift-card dialog of the mobile shop.
import { Animated } from "../ui/Animated";
import { Clock, Coins, Gift, HardDrive, Loader2, X } from "lucide-react";
import { useEscape } from "../ui/useEscape";
import type { Shop } from "./useShop";

export function MobileGiftCardDialog({ shop, t, onClose }: { shop: Shop; t: (key: string) => string; onClose: () => void }) {
  const loading = shop.giftCardLoading;
  const ready = shop.giftCardCode.trim() !== "" && !loading;
  useEscape(onClose);
  const tiles = [
    { icon: Coins, label: t("add_balance"), tone: "text-yellow-500 bg-yellow-500/10" },
    { icon: Clock, label: t("extend_time"), tone: "text-blue-500 bg-blue-500/10" },
    { icon: HardDrive, label: t("add_traffic"), tone: "text-green-500 bg-green-500/10" },
  ];
  return (
    <Animated
      data-testid="mobile-gift-card"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      onClick={onClose}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
    >
      <Animated
        initial={{ scale: 0.9, opacity: 0 }}
        animate={{ scale: 1, opacity: 1 }}
        exit={{ scale: 0.9, opacity: 0 }}
        onClick={(e) => e.stopPropagation()}
        className="w-full max-w-sm rounded-2xl border border-white/10 bg-card/90 p-5 shadow-2xl backdrop-blur-xl"
      >
        <div className="mb-3 flex items-center gap-2">
          <Gift className="h-5 w-5 text-primary" />
          <h3 className="flex-1 font-semibold text-foreground">{t("redeem_gift_card")}</h3>
          <button type="button" aria-label={t("close")} onClick={onClose} className="rounded p-1 text-muted-foreground">
            <X className="h-4 w-4" />
          </button>
        </div>
        <p className="mb-4 text-xs text-muted-foreground">{t("gift_card_desc")}</p>
        <div className="mb-4 grid grid-cols-3 gap-2">
          {tiles.map(({ icon: Icon, label, tone }) => (
            <div key={label} className="flex flex-col items-center gap-1 rounded-lg bg-secondary/40 py-2.5">
              <span className={`rounded-full p-1.5 ${tone}`}>
                <Icon className="h-4 w-4" />
              </span>
              <span className="text-center text-[11px] text-muted-foreground">{label}</span>
            </div>
          ))}
        </div>
        <input
          data-testid="mobile-gift-card-input"
          value={shop.giftCardCode}
          placeholder={t("gift_card_placeholder")}
          onChange={(e) => shop.setGiftCardCode(e.target.value)}
          className="mb-4 h-11 w-full rounded-lg border border-white/10 bg-secondary/50 px-3 text-center font-mono tracking-widest text-foreground placeholder:tracking-normal placeholder:text-muted-foreground/60 focus:border-primary focus:outline-none"
        />
        {/* Accent to primary, the accent kept to the edge: the centred text sits on the primary, where its
            foreground colour reads in every theme. */}
        <button
          type="button"
          data-testid="mobile-gift-card-redeem"
          disabled={!ready}
          onClick={() => void shop.handleRedeemGiftCard()}
          className="flex h-11 w-full items-center justify-center gap-2 rounded-lg bg-gradient-to-l from-primary via-primary via-70% to-accent font-medium text-on-primary disabled:opacity-50"
        >
          {loading ? <Loader2 className="h-4 w-4 animate-spin" /> : <Gift className="h-4 w-4" />}
          {loading ? t("redeeming") : t("redeem")}
        </button>
      </Animated>
    </Animated>
  );
}
