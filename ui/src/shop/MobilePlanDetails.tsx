// The mobile shop's plan step: the plan's facts and features, its periods, the coupon and the amount due.
import { useMemo } from "react";
import { Check, Loader2, ShoppingCart, Tag, X, XCircle } from "lucide-react";
import { formatMoney } from "../account/format";
import { backendText } from "../feedback/errorMapper";
import { cn } from "../ui/cn";
import { PlanFeatures } from "./PlanFeatures";
import { availablePeriods, parsePlanContent, periodInfo } from "./plans";
import { amountDue, discountText } from "./shopFlow";
import { Header, PlanChips, primaryButton, type StepProps } from "./mobileShopParts";

export function MobilePlanDetails({ shop, t }: StepProps) {
  const plan = shop.selectedPlan;
  const content = useMemo(() => parsePlanContent(plan?.content ?? null), [plan?.content]);
  if (!plan) return null;
  const coupon = shop.couponResult;
  const { price, due, discounted } = amountDue(plan, shop.selectedPeriod, coupon);
  const periods = availablePeriods(plan, "periodic");
  return (
    <div className="flex h-full flex-col">
      <Header title={t("plan_details")} onBack={() => shop.setPaymentStep("select")} />
      <div className="custom-scrollbar flex-1 space-y-4 overflow-y-auto p-4">
        <div className="rounded-2xl border border-white/10 bg-card/60 p-4">
          <h3 className="text-lg font-bold text-foreground">{plan.name}</h3>
          <PlanChips plan={plan} className="mt-2 flex flex-wrap gap-1.5" speedUnit=" Mbps" />
          <PlanFeatures content={content} className="mt-4" />
        </div>
        {shop.planType === "periodic" && periods.length > 0 && (
          <div className="rounded-2xl border border-white/10 bg-card/60 p-4">
            <p className="mb-3 text-sm font-medium text-foreground">{t("select_period")}</p>
            <div className="grid grid-cols-3 gap-2">
              {periods.map((key) => (
                <button
                  key={key}
                  type="button"
                  data-testid="mobile-period"
                  onClick={() => shop.setSelectedPeriod(key)}
                  className={cn(
                    "rounded-lg py-2 text-xs font-medium",
                    shop.selectedPeriod === key ? "bg-primary text-on-primary" : "bg-secondary/50 text-muted-foreground",
                  )}
                >
                  {t(periodInfo(key)?.dictKey ?? "")}
                </button>
              ))}
            </div>
          </div>
        )}
      </div>
      <div className="space-y-3 border-t border-border/60 bg-card/80 p-4 backdrop-blur">
        <div className="flex gap-2">
          <div className="relative flex-1">
            <Tag className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-muted-foreground" />
            <input
              data-testid="mobile-coupon-input"
              value={shop.couponCode}
              placeholder={t("coupon_placeholder")}
              onChange={(e) => shop.setCouponCode(e.target.value)}
              className="h-10 w-full rounded-lg border border-white/10 bg-secondary/50 pl-9 pr-8 text-sm text-foreground placeholder:text-muted-foreground/60 focus:border-primary focus:outline-none"
            />
            {shop.couponCode !== "" && (
              <button type="button" aria-label={t("clear")} onClick={shop.resetCoupon} className="absolute right-2 top-1/2 -translate-y-1/2 p-1 text-muted-foreground">
                <X className="h-3.5 w-3.5" />
              </button>
            )}
          </div>
          <button
            type="button"
            data-testid="mobile-coupon-verify"
            disabled={shop.couponCode.trim() === "" || shop.couponLoading}
            onClick={() => void shop.handleCheckCoupon()}
            className="flex h-10 items-center rounded-lg border border-white/10 px-4 text-sm text-foreground disabled:opacity-50"
          >
            {shop.couponLoading ? <Loader2 className="h-4 w-4 animate-spin" /> : t("verify")}
          </button>
        </div>
        {coupon && (
          <p data-testid="mobile-coupon-result" className={cn("flex items-center gap-1.5 text-xs", coupon.valid ? "text-green-500" : "text-red-500")}>
            {coupon.valid ? <Check className="h-3.5 w-3.5" /> : <XCircle className="h-3.5 w-3.5" />}
            {coupon.valid ? discountText(coupon.type === 1, coupon.value ?? 0, t) : coupon.error ? backendText(coupon.error, t) : t("coupon_invalid")}
          </p>
        )}
        <div className="flex items-center justify-between">
          <span className="text-sm text-muted-foreground">{t("amount_due")}</span>
          <span className="flex items-baseline gap-2">
            {discounted && price !== null && <span className="text-sm text-muted-foreground line-through">{formatMoney(price)}</span>}
            <span data-testid="mobile-amount-due" className="text-xl font-bold text-primary">
              {due !== null ? formatMoney(due) : "-"}
            </span>
          </span>
        </div>
        <button type="button" data-testid="mobile-buy-now" disabled={shop.creating || price === null} onClick={() => void shop.handleCreateOrder()} className={primaryButton}>
          {shop.creating ? <Loader2 className="h-4 w-4 animate-spin" /> : <ShoppingCart className="h-4 w-4" />}
          {shop.creating ? t("processing") : t("buy_now")}
        </button>
      </div>
    </div>
  );
}
