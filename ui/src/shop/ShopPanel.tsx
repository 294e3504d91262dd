// The desktop shop: plan catalogue by type, pending orders, the bottom bar and the payment screens.
import { useCallback } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { AlertCircle, Calendar, CreditCard, Gift, Loader2, Package, RefreshCw, ShoppingCart, X } from "lucide-react";
import { formatMoney } from "../account/format";
import { DRAG_ATTRIBUTE } from "../desktop/dragRegions";
import { useToast } from "../feedback/Toast";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { WIDE_PANEL_PLACE } from "../ui/panelPlace";
import { PlanCardSkeleton } from "../ui/Skeletons";
import { BottomBar } from "./BottomBar";
import { GiftCardModal } from "./GiftCardModal";
import { PaymentOverlay } from "./PaymentOverlay";
import { PlanCard } from "./PlanCard";
import { availablePeriods, type Plan, type PlanType } from "./plans";
import { useEscape } from "../ui/useEscape";
import { useShop } from "./useShop";
import { useLanguage } from "../i18n/LanguageProvider";

function TypeTab({ active, icon: Icon, label, count, onClick, testId }: {
  active: boolean;
  icon: typeof Calendar;
  label: string;
  count: number;
  onClick: () => void;
  testId: string;
}) {
  return (
    <button
      type="button"
      data-testid={testId}
      data-active={active}
      onClick={onClick}
      className={cn(
        "flex items-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors",
        active ? "bg-primary text-on-primary shadow" : "text-muted-foreground hover:bg-white/5 hover:text-foreground",
      )}
    >
      <Icon className="h-4 w-4" />
      {label}
      {count > 0 && (
        <span className={cn("rounded-full px-1.5 text-[10px] leading-4", active ? "ring-1 ring-inset ring-current/50" : "bg-secondary")}>{count}</span>
      )}
    </button>
  );
}

export function ShopPanel({ onClose }: { onClose: () => void }) {
  const { t, tn } = useLanguage();
  const toast = useToast();
  const shop = useShop({ toast, t, tn, useCache: false });
  useEscape(onClose);
  const { planType, selectedPlan, paymentStep } = shop;

  const chooseType = useCallback(
    (type: PlanType) => {
      shop.setPlanType(type);
      shop.setSelectedPlan(null);
      shop.setSelectedPeriod(type === "periodic" ? "month_price" : "onetime_price");
    },
    [shop],
  );

  const choosePlan = useCallback(
    (plan: Plan) => {
      shop.setSelectedPlan(plan);
      const periods = availablePeriods(plan, planType);
      if (periods.length > 0 && !periods.includes(shop.selectedPeriod as never)) shop.setSelectedPeriod(periods[0]);
    },
    [shop, planType],
  );

  const closeGiftCard = useCallback(() => {
    shop.setShowGiftCard(false);
    shop.setGiftCardCode("");
  }, [shop]);

  const pending = shop.pendingOrders;
  return (
    <Animated
      data-testid="shop-panel"
      initial={{ scaleX: 0, opacity: 0 }}
      animate={{ scaleX: 1, opacity: 1 }}
      exit={{ scaleX: 0, opacity: 0 }}
      transition={{ type: "spring", damping: 30, stiffness: 300, mass: 0.8 }}
      style={{ transformOrigin: "right center" }}
      className={cn(WIDE_PANEL_PLACE, "z-30 flex flex-col overflow-hidden rounded-2xl border border-border panel-surface bg-background/80 shadow-2xl backdrop-blur-2xl")}
    >
      <div className="drag-region flex h-16 shrink-0 items-center gap-3 border-b border-border/60 px-6" {...{ [DRAG_ATTRIBUTE]: "" }}>
        <ShoppingCart className="h-5 w-5 text-primary" />
        <h2 className="flex-1 text-lg font-semibold text-foreground">{t("shop_title")}</h2>
        <Button
          size="sm"
          variant="outline"
          data-testid="open-gift-card"
          onClick={() => shop.setShowGiftCard(true)}
          className="border-yellow-500/30 bg-gradient-to-r from-yellow-500/15 to-orange-500/15 text-yellow-800 hover:from-yellow-500/25 hover:to-orange-500/25 dark:text-yellow-300"
        >
          <Gift className="mr-1.5 h-4 w-4" />
          {t("gift_card")}
        </Button>
        <Button
          size="icon"
          variant="ghost"
          aria-label={t("refresh")}
          data-testid="shop-refresh"
          disabled={shop.loading}
          onClick={() => void shop.loadPlans(true)}
          className="h-9 w-9"
        >
          {shop.loading ? <Loader2 className="h-4 w-4 animate-spin" /> : <RefreshCw className="h-4 w-4" />}
        </Button>
        <Button size="icon" variant="ghost" aria-label={t("close")} data-testid="shop-close" onClick={onClose} className="h-9 w-9">
          <X className="h-4 w-4" />
        </Button>
      </div>

      <div className="custom-scrollbar flex-1 overflow-y-auto px-6 py-5">
        {pending.length > 0 && paymentStep === "select" && (
          <div data-testid="pending-orders" className="mb-5 flex items-start gap-3 rounded-xl border border-yellow-500/30 bg-yellow-500/10 p-4">
            <AlertCircle className="mt-0.5 h-5 w-5 shrink-0 text-yellow-500" />
            <div className="min-w-0 flex-1">
              <p className="text-sm font-medium text-foreground">{tn("pending_orders", pending.length)}</p>
              <p className="mt-0.5 text-xs text-muted-foreground">{t("pending_orders_desc")}</p>
              <div className="mt-3 flex flex-wrap items-center gap-2">
                {pending.slice(0, 2).map((order) => (
                  <Button
                    key={order.trade_no}
                    size="sm"
                    variant="outline"
                    data-testid="pending-order"
                    className="border-yellow-500/40 bg-background/40"
                    onClick={() => void shop.payPendingOrder(order)}
                  >
                    <CreditCard className="mr-1.5 h-3.5 w-3.5" />
                    {order.plan?.name ?? order.trade_no}
                    {order.total_amount > 0 && ` - ${formatMoney(order.total_amount)}`}
                  </Button>
                ))}
                {pending.length > 2 && <span className="text-xs text-muted-foreground">{t("more_count", { count: pending.length - 2 })}</span>}
              </div>
            </div>
          </div>
        )}

        <div className="mb-5 inline-flex gap-1 rounded-xl bg-muted/40 p-1">
          <TypeTab
            testId="tab-periodic"
            active={planType === "periodic"}
            icon={Calendar}
            label={t("by_period")}
            count={shop.planCounts.periodic}
            onClick={() => chooseType("periodic")}
          />
          <TypeTab
            testId="tab-onetime"
            active={planType === "onetime"}
            icon={Package}
            label={t("by_traffic")}
            count={shop.planCounts.onetime}
            onClick={() => chooseType("onetime")}
          />
        </div>

        {shop.loading ? (
          <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
            {[0, 1, 2, 3].map((i) => (
              <PlanCardSkeleton key={i} />
            ))}
          </div>
        ) : shop.filteredPlans.length === 0 ? (
          <p data-testid="no-plans" className="py-16 text-center text-sm text-muted-foreground">
            {planType === "onetime" ? t("no_onetime_plans") : t("no_periodic_plans")}
          </p>
        ) : (
          <div className="grid grid-cols-1 gap-4 md:grid-cols-2" data-testid="plan-grid">
            {shop.filteredPlans.map((plan) => (
              <PlanCard
                key={plan.id}
                plan={plan}
                isSelected={selectedPlan?.id === plan.id}
                planType={planType}
                selectedPeriod={shop.selectedPeriod}
                onSelect={() => choosePlan(plan)}
              />
            ))}
          </div>
        )}
      </div>

      <Presence>
        {selectedPlan && paymentStep === "select" && (
          <BottomBar key="bottom-bar" shop={shop} onCreateOrder={() => void shop.handleCreateOrder()} />
        )}
      </Presence>
      <Presence>
        {paymentStep !== "select" && paymentStep !== "detail" && (
          <PaymentOverlay key="payment" shop={shop} onClose={onClose} />
        )}
      </Presence>
      <GiftCardModal
        open={shop.showGiftCard}
        onClose={closeGiftCard}
        code={shop.giftCardCode}
        setCode={shop.setGiftCardCode}
        loading={shop.giftCardLoading}
        onRedeem={() => void shop.handleRedeemGiftCard()}
      />
    </Animated>
  );
}
