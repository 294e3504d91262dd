// The desktop shop's bar under the catalogue: coupon, period and the buy button for the chosen plan.
import { memo } from "react";
import { Animated } from "../ui/Animated";
import { Check, Loader2, ShoppingCart, Tag } from "lucide-react";
import { formatMoney } from "../account/format";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { Input } from "../ui/Input";
import { periodInfo } from "./plans";
import { amountDue } from "./shopFlow";
import type { Shop } from "./useShop";
import { useLanguage } from "../i18n/LanguageProvider";

export const BottomBar = memo(function BottomBar({ shop, onCreateOrder }: { shop: Shop; onCreateOrder: () => void }) {
  const { t } = useLanguage();
  const plan = shop.selectedPlan;
  if (!plan) return null;
  const coupon = shop.couponResult;
  const { price, due, discounted } = amountDue(plan, shop.planType === "onetime" ? "onetime_price" : shop.selectedPeriod, coupon);
  const valid = !!coupon?.valid;
  const periods = shop.getAvailablePeriodsForPlan(plan);
  return (
    <Animated
      data-testid="shop-bottom-bar"
      initial={{ y: 40, opacity: 0 }}
      animate={{ y: 0, opacity: 1 }}
      exit={{ y: 40, opacity: 0 }}
      className="border-t border-border bg-card/90 px-6 py-4 backdrop-blur-xl"
    >
      <div className="flex items-center gap-2">
        <div className="max-w-sm flex-1">
          <Input
            data-testid="coupon-input"
            placeholder={t("coupon_placeholder")}
            value={shop.couponCode}
            disabled={valid}
            startIcon={<Tag className="h-4 w-4" />}
            onChange={(e) => {
              shop.setCouponCode(e.target.value);
              if (shop.couponResult) shop.setCouponResult(null);
            }}
            className={cn("h-9", valid && "border-green-500/60 bg-green-500/10")}
          />
        </div>
        {valid ? (
          <Button variant="ghost" size="sm" onClick={shop.resetCoupon}>
            {t("clear")}
          </Button>
        ) : (
          <Button
            variant="outline"
            size="sm"
            data-testid="coupon-verify"
            className="border-border"
            disabled={shop.couponCode.trim() === "" || shop.couponLoading}
            onClick={() => void shop.handleCheckCoupon()}
          >
            {shop.couponLoading && <Loader2 className="mr-1 h-3.5 w-3.5 animate-spin" />}
            {t("verify")}
          </Button>
        )}
        {valid && coupon && (
          <span data-testid="coupon-applied" className="flex items-center gap-1 text-sm text-green-500">
            <Check className="h-4 w-4" />
            {coupon.name} ({coupon.type === 1 ? `-¥${((coupon.value ?? 0) / 100).toFixed(2)}` : `-${coupon.value ?? 0}%`})
          </span>
        )}
      </div>
      <div className="mt-3 flex items-end justify-between gap-4">
        <div className="min-w-0">
          {shop.planType === "periodic" ? (
            <>
              <p className="mb-1.5 text-xs text-muted-foreground">{t("select_period")}</p>
              <div className="flex flex-wrap gap-1.5">
                {periods.map((key) => (
                  <button
                    key={key}
                    type="button"
                    data-testid="period-button"
                    onClick={() => shop.setSelectedPeriod(key)}
                    className={cn(
                      "rounded-md px-3 py-1.5 text-xs font-medium transition-colors",
                      shop.selectedPeriod === key
                        ? "bg-primary text-on-primary"
                        : "bg-secondary/60 text-muted-foreground hover:text-foreground",
                    )}
                  >
                    {t(periodInfo(key)?.dictKey ?? key)}
                  </button>
                ))}
              </div>
            </>
          ) : (
            <>
              <p className="mb-1.5 text-xs text-muted-foreground">{t("selected_plan")}</p>
              <p className="truncate font-medium text-foreground">{plan.name}</p>
            </>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-4">
          <div className="text-right">
            <p className="text-xs text-muted-foreground">{t("amount_due")}</p>
            <p className="flex items-baseline justify-end gap-2">
              {discounted && price !== null && (
                <span className="text-sm text-muted-foreground line-through">{formatMoney(price)}</span>
              )}
              <span data-testid="amount-due" className="text-2xl font-bold text-primary">
                {due !== null ? formatMoney(due) : "-"}
              </span>
            </p>
          </div>
          <Button data-testid="buy-now" disabled={shop.creating || price === null} onClick={onCreateOrder} className="h-11 px-6">
            {shop.creating ? <Loader2 className="mr-2 h-4 w-4 animate-spin" /> : <ShoppingCart className="mr-2 h-4 w-4" />}
            {shop.creating ? t("processing") : t("buy_now")}
          </Button>
        </div>
      </div>
    </Animated>
  );
});
BottomBar.displayName = "BottomBar";
