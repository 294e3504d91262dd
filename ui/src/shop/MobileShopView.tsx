// The compact shop: the "shop" tab of the tabbed home, also shown in desktop windows under 768 px.
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import type { Target } from "../ui/animationCurves";
import { useToast } from "../feedback/Toast";
import { useLanguage } from "../i18n/LanguageProvider";
import { MobileGiftCardDialog } from "./MobileGiftCardDialog";
import { MobileOrderComplete, MobilePaymentComplete, MobilePaymentSelect } from "./MobilePaymentSteps";
import { MobilePlanDetails } from "./MobilePlanDetails";
import { MobilePlanList } from "./MobilePlanList";
import { useShop, type PaymentStep } from "./useShop";

const moves: Record<PaymentStep, { initial: Target; exit: Target }> = {
  select: { initial: { x: -20, opacity: 0 }, exit: { x: 20, opacity: 0 } },
  detail: { initial: { x: 20, opacity: 0 }, exit: { x: -20, opacity: 0 } },
  payment: { initial: { x: 20, opacity: 0 }, exit: { x: -20, opacity: 0 } },
  checkout: { initial: { x: 20, opacity: 0 }, exit: { x: -20, opacity: 0 } },
  success: { initial: { scale: 0.9, opacity: 0 }, exit: { scale: 0.9, opacity: 0 } },
};

const screens = {
  select: MobilePlanList,
  detail: MobilePlanDetails,
  payment: MobilePaymentSelect,
  checkout: MobilePaymentComplete,
  success: MobileOrderComplete,
} as const;

export function MobileShopView() {
  const toast = useToast();
  const { t, tn } = useLanguage();
  const shop = useShop({ toast, t, tn, useCache: true, isMobile: true });
  const step = shop.paymentStep;
  const Screen = screens[step];
  return (
    <div data-testid="mobile-shop" data-step={step} className="relative flex h-full flex-col bg-background pt-[env(safe-area-inset-top)]">
      <Presence mode="wait">
        <Animated
          key={step}
          initial={moves[step].initial}
          animate={{ x: 0, scale: 1, opacity: 1 }}
          exit={moves[step].exit}
          transition={{ duration: 0.2 }}
          data-screen={step}
          className="min-h-0 flex-1"
        >
          <Screen shop={shop} t={t} />
        </Animated>
      </Presence>
      <Presence>
        {shop.showGiftCard && (
          <MobileGiftCardDialog
            key="gift-card"
            shop={shop}
            t={t}
            onClose={() => {
              shop.setShowGiftCard(false);
              shop.setGiftCardCode("");
            }}
          />
        )}
      </Presence>
    </div>
  );
}
