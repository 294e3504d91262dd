// The mobile shop's first step: pending orders, the plan type tabs and the plan cards.
import { useMemo } from "react";
import { AlertCircle, Calendar, ChevronRight, CreditCard, Gift, Package, ShoppingCart } from "lucide-react";
import { formatMoney } from "../account/format";
import { PullToRefresh } from "../mobile/PullToRefresh";
import { cn } from "../ui/cn";
import { cardPeriod, parsePlanContent, periodInfo, type Plan, type PlanType } from "./plans";
import { useAutoFitScale } from "./useAutoFitScale";
import { Header, PlanChips, type StepProps, type T } from "./mobileShopParts";

export function MobilePlanCard({ plan, planType, t, onSelect }: { plan: Plan; planType: PlanType; t: T; onSelect: () => void }) {
  const { period, price } = cardPeriod(plan, planType, "month_price");
  const content = useMemo(() => parsePlanContent(plan.content), [plan.content]);
  const { containerRef, contentRef, scale } = useAutoFitScale({ minScale: 0.75 });
  const summary = content.type !== "html" && content.features.length > 0 ? content.features.slice(0, 2).map((f) => f.text).join(" · ") : " ";
  return (
    <button
      type="button"
      data-testid="mobile-plan-card"
      onClick={onSelect}
      className="flex w-full items-center gap-3 rounded-2xl border border-white/10 bg-card/60 p-4 text-left backdrop-blur transition-transform active:scale-[0.98]"
    >
      <div className="min-w-0 flex-1">
        <p className="truncate font-semibold text-foreground">{plan.name}</p>
        <PlanChips plan={plan} className="mt-1.5 flex flex-wrap gap-1.5" speedUnit="Mbps" />
        <div ref={containerRef} className="mt-1.5 h-8 overflow-hidden">
          <div ref={contentRef} style={{ transform: `scale(${scale})`, transformOrigin: "top left" }} className="text-xs text-muted-foreground">
            {summary}
          </div>
        </div>
      </div>
      <div className="shrink-0 text-right">
        {price !== null ? (
          <>
            <p className="text-lg font-bold text-primary">{formatMoney(price)}</p>
            <p className="text-[11px] text-muted-foreground">/{t(periodInfo(period)?.dictKey ?? "")}</p>
          </>
        ) : (
          <p className="text-xs text-muted-foreground">{t("view_details")}</p>
        )}
      </div>
      <ChevronRight className="h-4 w-4 shrink-0 text-muted-foreground" />
    </button>
  );
}

export function MobilePlanList({ shop, t }: StepProps) {
  const pending = shop.pendingOrders;
  const tabs: { type: PlanType; icon: typeof Calendar; label: string; count: number }[] = [
    { type: "periodic", icon: Calendar, label: t("periodic_plans"), count: shop.planCounts.periodic },
    { type: "onetime", icon: Package, label: t("onetime_plans"), count: shop.planCounts.onetime },
  ];
  return (
    <div className="flex h-full flex-col">
      <Header title={t("shop_title")}>
        <ShoppingCart className="order-first h-5 w-5 text-primary" />
        <button
          type="button"
          title={t("gift_card")}
          aria-label={t("gift_card")}
          data-testid="mobile-open-gift-card"
          onClick={() => shop.setShowGiftCard(true)}
          className="rounded-full p-2 text-yellow-500 active:bg-white/10"
        >
          <Gift className="h-5 w-5" />
        </button>
      </Header>
      <PullToRefresh onRefresh={() => shop.loadPlans(true)} disabled={shop.loading} className="flex-1">
        <div className="space-y-4 p-4">
          {pending.length > 0 && (
            <div data-testid="mobile-pending-orders" className="rounded-xl border border-yellow-500/30 bg-yellow-500/10 p-3">
              <p className="flex items-center gap-2 text-sm text-foreground">
                <AlertCircle className="h-4 w-4 shrink-0 text-yellow-500" />
                {t("pending_orders_hint").replace("{count}", String(pending.length))}
              </p>
              <div className="mt-2 flex flex-wrap items-center gap-2">
                {pending.slice(0, 2).map((order) => (
                  <button
                    key={order.trade_no}
                    type="button"
                    data-testid="mobile-pending-order"
                    onClick={() => void shop.payPendingOrder(order)}
                    className="flex items-center gap-1.5 rounded-lg bg-yellow-500/20 px-2.5 py-1.5 text-xs text-yellow-800 dark:text-yellow-200"
                  >
                    <CreditCard className="h-3.5 w-3.5" />
                    <span className="max-w-[100px] truncate">{order.plan?.name ?? order.trade_no}</span>
                    {order.total_amount > 0 && <span>{formatMoney(order.total_amount)}</span>}
                  </button>
                ))}
                {pending.length > 2 && <span className="text-xs text-muted-foreground">+{pending.length - 2}</span>}
              </div>
            </div>
          )}
          <div className="grid grid-cols-2 gap-2">
            {tabs.map(({ type, icon: Icon, label, count }) => (
              <button
                key={type}
                type="button"
                data-testid={`mobile-tab-${type}`}
                onClick={() => shop.setPlanType(type)}
                className={cn(
                  "flex items-center justify-center gap-1.5 rounded-xl py-2.5 text-sm font-medium transition-colors",
                  shop.planType === type ? "bg-primary text-on-primary" : "bg-secondary/50 text-muted-foreground",
                )}
              >
                <Icon className="h-4 w-4" />
                {label}
                {count > 0 && <span className="rounded-full px-1.5 ring-1 ring-inset ring-current/50 text-[10px] leading-4">{count}</span>}
              </button>
            ))}
          </div>
          {shop.loading && shop.filteredPlans.length === 0 ? (
            <div className="space-y-3">
              {[0, 1, 2].map((i) => (
                <div key={i} className="h-32 animate-pulse rounded-2xl bg-white/5" />
              ))}
            </div>
          ) : shop.filteredPlans.length === 0 ? (
            <p className="py-12 text-center text-sm text-muted-foreground">
              {shop.planType === "onetime" ? t("no_onetime_plans") : t("no_periodic_plans")}
            </p>
          ) : (
            <div className="space-y-3">
              {shop.filteredPlans.map((plan) => (
                <MobilePlanCard key={plan.id} plan={plan} planType={shop.planType} t={t} onSelect={() => shop.handleSelectPlan(plan)} />
              ))}
            </div>
          )}
        </div>
      </PullToRefresh>
    </div>
  );
}
