// The screens of the mobile shop, one per step of the purchase flow.
import { useMemo } from "react";
import {
  AlertCircle,
  ArrowLeft,
  Calendar,
  Check,
  CheckCircle2,
  ChevronRight,
  CreditCard,
  ExternalLink,
  Gauge,
  Gift,
  Loader2,
  Package,
  QrCode,
  ShoppingCart,
  Tag,
  Users,
  Wallet,
  X,
  XCircle,
  Zap,
} from "lucide-react";
import { invoke } from "../bridge";
import { formatGigabytes, formatMoney } from "../account/format";
import { PullToRefresh } from "../mobile/PullToRefresh";
import { cn } from "../ui/cn";
import { feePercent } from "./PaymentOverlay";
import { PlanFeatures } from "./PlanFeatures";
import { QrCodeImage } from "./QrCodeImage";
import { applyDiscount, availablePeriods, cardPeriod, parsePlanContent, periodInfo, priceOf, type Plan, type PlanType } from "./plans";
import { useAutoFitScale } from "./useAutoFitScale";
import type { Shop } from "./useShop";
import { useLanguage } from "../i18n/LanguageProvider";

type T = (key: string) => string;

interface StepProps {
  shop: Shop;
  t: T;
}

const primaryButton =
  "flex h-12 w-full items-center justify-center gap-2 rounded-xl bg-primary font-medium text-primary-foreground transition-opacity active:opacity-80 disabled:opacity-50";

function Header({ title, onBack, children }: { title: string; onBack?: () => void; children?: React.ReactNode }) {
  const { t } = useLanguage();
  return (
    <div className="flex h-14 shrink-0 items-center gap-2 border-b border-border/60 px-4">
      {onBack && (
        <button type="button" aria-label={t("back")} data-testid="mobile-back" onClick={onBack} className="-ml-1 rounded-full p-1.5 text-foreground active:bg-white/10">
          <ArrowLeft className="h-5 w-5" />
        </button>
      )}
      <h2 className={cn("flex-1 truncate font-semibold text-foreground", onBack && "pr-8 text-center")}>{title}</h2>
      {children}
    </div>
  );
}

function Chip({ icon: Icon, children }: { icon: typeof Zap; children: React.ReactNode }) {
  return (
    <span className="inline-flex items-center gap-1 rounded-md bg-secondary/60 px-1.5 py-0.5 text-[11px] text-muted-foreground">
      <Icon className="h-3 w-3" />
      {children}
    </span>
  );
}

export function MobilePlanCard({ plan, planType, t, onSelect }: { plan: Plan; planType: PlanType; t: T; onSelect: () => void }) {
  const { tn } = useLanguage();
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
        <div className="mt-1.5 flex flex-wrap gap-1.5">
          <Chip icon={Zap}>{formatGigabytes(plan.transfer_enable)}</Chip>
          {!!plan.device_limit && (
            <Chip icon={Users}>
              {tn("devices_count", plan.device_limit)}
            </Chip>
          )}
          {!!plan.speed_limit && <Chip icon={Gauge}>{plan.speed_limit}Mbps</Chip>}
        </div>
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
  const { tn } = useLanguage();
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
                {tn("pending_orders", pending.length)}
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
                  shop.planType === type ? "bg-primary text-primary-foreground" : "bg-secondary/50 text-muted-foreground",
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

export function MobilePlanDetails({ shop, t }: StepProps) {
  const { tn } = useLanguage();
  const plan = shop.selectedPlan;
  const content = useMemo(() => parsePlanContent(plan?.content ?? null), [plan?.content]);
  if (!plan) return null;
  const price = priceOf(plan, shop.selectedPeriod);
  const coupon = shop.couponResult;
  const discounted = price !== null && !!coupon?.valid && !!coupon.value;
  const due = discounted ? applyDiscount(price, coupon?.type ?? 2, coupon?.value ?? 0) : price;
  const periods = availablePeriods(plan, "periodic");
  return (
    <div className="flex h-full flex-col">
      <Header title={t("plan_details")} onBack={() => shop.setPaymentStep("select")} />
      <div className="custom-scrollbar flex-1 space-y-4 overflow-y-auto p-4">
        <div className="rounded-2xl border border-white/10 bg-card/60 p-4">
          <h3 className="text-lg font-bold text-foreground">{plan.name}</h3>
          <div className="mt-2 flex flex-wrap gap-1.5">
            <Chip icon={Zap}>{formatGigabytes(plan.transfer_enable)}</Chip>
            {!!plan.device_limit && (
              <Chip icon={Users}>
                {tn("devices_count", plan.device_limit)}
              </Chip>
            )}
            {!!plan.speed_limit && <Chip icon={Gauge}>{plan.speed_limit} Mbps</Chip>}
          </div>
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
                    shop.selectedPeriod === key ? "bg-primary text-primary-foreground" : "bg-secondary/50 text-muted-foreground",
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
            {coupon.valid
              ? coupon.type === 1
                ? `${t("coupon_fixed_discount")} ¥${((coupon.value ?? 0) / 100).toFixed(2)}`
                : `${t("coupon_discount")} ${coupon.value ?? 0}%`
              : coupon.error || t("coupon_invalid")}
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

export function MobilePaymentSelect({ shop, t }: StepProps) {
  const order = shop.currentOrder;
  return (
    <div className="flex h-full flex-col">
      <Header title={t("select_payment")} onBack={shop.resetPaymentFlow} />
      <div className="custom-scrollbar flex-1 space-y-4 overflow-y-auto p-4">
        {order && (
          <div className="space-y-2 rounded-2xl border border-white/10 bg-card/60 p-4 text-sm">
            <div className="flex justify-between gap-3">
              <span className="text-muted-foreground">{t("order_no")}</span>
              <span className="font-mono text-foreground">{order.trade_no}</span>
            </div>
            <div className="flex justify-between gap-3">
              <span className="text-muted-foreground">{t("plan")}</span>
              <span className="truncate text-foreground">{order.plan?.name ?? "-"}</span>
            </div>
            <div className="flex items-center justify-between gap-3 border-t border-border/60 pt-2">
              <span className="text-muted-foreground">{t("amount_due")}</span>
              <span className="text-lg font-bold text-primary">{formatMoney(order.total_amount)}</span>
            </div>
          </div>
        )}
        {shop.paymentMethods.length === 0 ? (
          <p className="py-8 text-center text-sm text-muted-foreground">{t("no_payment_methods")}</p>
        ) : (
          <div className="space-y-2">
            {shop.paymentMethods.map((method) => {
              const chosen = shop.selectedPayment === method.id;
              const fee = feePercent(method.handling_fee_percent);
              return (
                <button
                  key={method.id}
                  type="button"
                  data-testid="mobile-payment-method"
                  onClick={() => shop.setSelectedPayment(method.id)}
                  className={cn(
                    "flex w-full items-center gap-3 rounded-xl border p-4 text-left",
                    chosen ? "border-primary/60 bg-primary/10" : "border-white/10 bg-card/60",
                  )}
                >
                  <Wallet className={cn("h-5 w-5", chosen ? "text-primary" : "text-muted-foreground")} />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm font-medium text-foreground">{method.name}</span>
                    {fee > 0 && (
                      <span className="text-xs text-muted-foreground">
                        {t("handling_fee")} {fee}%
                      </span>
                    )}
                  </span>
                  {chosen && <Check className="h-5 w-5 text-primary" />}
                </button>
              );
            })}
          </div>
        )}
      </div>
      <div className="border-t border-border/60 p-4">
        <button
          type="button"
          data-testid="mobile-confirm-payment"
          disabled={shop.selectedPayment === null || shop.paymentLoading}
          onClick={() => void shop.handleCheckout()}
          className={primaryButton}
        >
          {shop.paymentLoading ? <Loader2 className="h-4 w-4 animate-spin" /> : <CreditCard className="h-4 w-4" />}
          {shop.paymentLoading ? t("processing") : t("confirm_payment")}
        </button>
      </div>
    </div>
  );
}

export function MobilePaymentComplete({ shop, t }: StepProps) {
  const checkout = shop.checkoutData;
  const data = checkout?.data ?? "";
  return (
    <div className="flex h-full flex-col">
      <Header title={t("complete_payment")} onBack={shop.resetPaymentFlow} />
      <div className="flex flex-1 flex-col items-center justify-center gap-4 p-6 text-center">
        {checkout?.payment_type === "qrcode" && data && (
          <>
            <QrCode className="h-8 w-8 text-primary" />
            <p className="text-sm text-foreground">{t("scan_qrcode")}</p>
            <QrCodeImage data={data} alt={t("payment_qrcode")} />
          </>
        )}
        {checkout?.payment_type === "redirect" && (
          <>
            <ExternalLink className="h-8 w-8 text-primary" />
            <p className="text-sm text-foreground">{t("payment_page_opened")}</p>
            <button
              type="button"
              data-testid="mobile-reopen-payment"
              onClick={() => {
                if (data) invoke("open_external_url", { url: data }).catch(() => {});
              }}
              className="flex items-center gap-2 rounded-lg border border-white/10 px-4 py-2 text-sm text-foreground"
            >
              <ExternalLink className="h-4 w-4" />
              {t("reopen_payment")}
            </button>
          </>
        )}
      </div>
      <div className="grid grid-cols-2 gap-3 border-t border-border/60 p-4">
        <button type="button" data-testid="mobile-cancel" onClick={shop.resetPaymentFlow} className="h-12 rounded-xl border border-white/10 text-sm font-medium text-foreground">
          {t("cancel")}
        </button>
        <button
          type="button"
          data-testid="mobile-payment-done"
          onClick={() => {
            void shop.loadPlans();
            shop.resetPaymentFlow();
          }}
          className={primaryButton}
        >
          {t("payment_completed")}
        </button>
      </div>
    </div>
  );
}

export function MobileOrderComplete({ shop, t }: StepProps) {
  return (
    <div data-testid="mobile-order-complete" className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      <CheckCircle2 className="h-20 w-20 text-green-500" />
      <h2 className="text-xl font-semibold text-foreground">{t("order_complete")}</h2>
      <p className="text-sm text-muted-foreground">{t("order_success_msg")}</p>
      <button type="button" data-testid="mobile-done" onClick={shop.resetPaymentFlow} className={cn(primaryButton, "mt-4 w-40")}>
        {t("done")}
      </button>
    </div>
  );
}
