// The desktop payment screens over the shop panel: method choice, waiting for the payment, order complete.
import { memo, useState } from "react";
import { Animated } from "../ui/Animated";
import { ArrowLeft, Check, CheckCircle2, CreditCard, ExternalLink, Loader2, QrCode, Wallet } from "lucide-react";
import { invoke } from "../bridge";
import { DRAG_ATTRIBUTE } from "../desktop/dragRegions";
import { CancelOrderDialog } from "../account/CancelOrderDialog";
import { formatMoney } from "../account/format";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { QrCodeImage } from "./QrCodeImage";
import { orderPaidSentence } from "./shopFlow";
import type { Shop } from "./useShop";
import { useLanguage } from "../i18n/LanguageProvider";

const TITLES: Record<string, string> = { payment: "select_payment", checkout: "complete_payment", success: "order_complete" };

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 text-sm">
      <span className="text-muted-foreground">{label}</span>
      {children}
    </div>
  );
}

export function feePercent(value: unknown): number {
  const n = typeof value === "string" ? Number.parseFloat(value) : typeof value === "number" ? value : 0;
  return Number.isFinite(n) ? n : 0;
}

export const PaymentOverlay = memo(function PaymentOverlay({ shop, onClose }: { shop: Shop; onClose: () => void }) {
  const { t } = useLanguage();
  const step = shop.paymentStep;
  const order = shop.currentOrder;
  const checkout = shop.checkoutData;
  const data = checkout?.data ?? "";
  const [confirmCancel, setConfirmCancel] = useState(false);
  return (
    <Animated
      data-testid="payment-overlay"
      data-step={step}
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      className="absolute inset-0 z-40 flex flex-col rounded-2xl bg-background"
    >
      <div className="drag-region flex h-16 shrink-0 items-center border-b border-border/60 px-4" {...{ [DRAG_ATTRIBUTE]: "" }}>
        <Button variant="ghost" size="sm" data-testid="payment-back" onClick={shop.resetPaymentFlow} className="w-20 justify-start">
          <ArrowLeft className="mr-1 h-4 w-4" />
          {t("back")}
        </Button>
        <h2 className="flex flex-1 items-center justify-center gap-2 font-semibold text-foreground">
          <CreditCard className="h-5 w-5 text-primary" />
          {TITLES[step] ? t(TITLES[step]) : null}
        </h2>
        <div className="w-20" />
      </div>
      <div className="custom-scrollbar flex-1 overflow-y-auto px-6 py-6">
        <div className="mx-auto max-w-xl space-y-6">
          {order && (
            <div data-testid="order-card" className="space-y-2.5 rounded-xl border border-border/60 bg-muted/30 p-5">
              <Row label={t("order_no")}>
                <span data-testid="order-trade-no" className="font-mono text-foreground">{order.trade_no}</span>
              </Row>
              <Row label={t("plan")}>
                <span className="text-foreground">{order.plan?.name ?? "-"}</span>
              </Row>
              {(order.balance_amount ?? 0) > 0 && (
                <Row label={t("balance_deduction")}>
                  <span className="text-blue-500">-{formatMoney(order.balance_amount ?? 0)}</span>
                </Row>
              )}
              <div className="border-t border-border/60 pt-3">
                <Row label={t("amount_due")}>
                  <span data-testid="order-total" className="text-2xl font-bold text-primary">{formatMoney(order.total_amount)}</span>
                </Row>
              </div>
            </div>
          )}

          {step === "payment" && (
            <div>
              <h3 className="mb-3 text-sm font-medium text-foreground">{t("select_payment")}</h3>
              {shop.paymentMethods.length === 0 ? (
                <p className="rounded-xl bg-muted/30 py-8 text-center text-sm text-muted-foreground">{t("no_payment_methods")}</p>
              ) : (
                <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
                  {shop.paymentMethods.map((method) => {
                    const chosen = shop.selectedPayment === method.id;
                    const fee = feePercent(method.handling_fee_percent);
                    return (
                      <button
                        key={method.id}
                        type="button"
                        data-testid="payment-method"
                        data-method-id={method.id}
                        onClick={() => shop.setSelectedPayment(method.id)}
                        className={cn(
                          "flex items-center gap-3 rounded-xl border p-4 text-left transition-colors",
                          chosen ? "border-primary/60 bg-primary/10" : "border-border/60 bg-muted/30 hover:border-border",
                        )}
                      >
                        <Wallet className={cn("h-5 w-5", chosen ? "text-primary" : "text-muted-foreground")} />
                        <span className="min-w-0 flex-1">
                          <span className="block truncate font-medium text-foreground">{method.name}</span>
                          {fee > 0 && <span className="text-xs text-muted-foreground">{t("handling_fee_percent", { fee })}</span>}
                        </span>
                        {chosen && <Check className="h-5 w-5 text-primary" />}
                      </button>
                    );
                  })}
                </div>
              )}
            </div>
          )}

          {step === "checkout" && checkout && (
            <div className="flex flex-col items-center gap-4 py-4 text-center">
              {!checkout.payment_type && (
                <p data-testid="confirming-order" className="flex items-center gap-2 text-sm text-foreground">
                  <Loader2 className="h-4 w-4 animate-spin text-primary" />
                  {t("confirming_order")}
                </p>
              )}
              {checkout.payment_type === "qrcode" && data && (
                <>
                  <QrCode className="h-8 w-8 text-primary" />
                  <p className="text-sm text-foreground">{t("scan_qrcode")}</p>
                  <QrCodeImage data={data} alt={t("payment_qrcode")} />
                </>
              )}
              {checkout.payment_type === "redirect" && data && (
                <>
                  <ExternalLink className="h-8 w-8 text-primary" />
                  <p className="text-sm text-foreground">{t("payment_page_opened")}</p>
                  <Button variant="outline" className="border-border" data-testid="reopen-payment" onClick={() => invoke("open_browser", { url: data }).catch(() => {})}>
                    <ExternalLink className="mr-2 h-4 w-4" />
                    {t("reopen_payment")}
                  </Button>
                  <button
                    type="button"
                    data-testid="open-system-browser"
                    onClick={() => invoke("open_external_url", { url: data }).catch(() => {})}
                    className="text-xs text-muted-foreground underline hover:text-foreground"
                  >
                    {t("open_in_system_browser")}
                  </button>
                </>
              )}
            </div>
          )}

          {step === "success" && (
            <div data-testid="order-success" className="flex flex-col items-center gap-3 py-10 text-center">
              <CheckCircle2 className="h-20 w-20 text-green-500" />
              <h3 className="text-xl font-semibold text-foreground">{t("order_complete")}</h3>
              <p className="text-sm text-muted-foreground" data-testid="order-success-text">{t(orderPaidSentence(shop.currentOrder))}</p>
              <Button
                className="mt-4 min-w-32"
                data-testid="order-done"
                onClick={() => {
                  shop.resetPaymentFlow();
                  onClose();
                }}
              >
                {t("done")}
              </Button>
            </div>
          )}
        </div>
      </div>

      {step === "payment" && shop.paymentMethods.length > 0 && order && (
        <div className="flex items-center justify-between border-t border-border/60 px-6 py-4">
          <div>
            <p className="text-xs text-muted-foreground">{t("amount_due")}</p>
            <p className="text-xl font-bold text-primary">{formatMoney(order.total_amount)}</p>
          </div>
          <Button
            data-testid="confirm-payment"
            disabled={shop.selectedPayment === null || shop.paymentLoading}
            onClick={() => void shop.handleCheckout()}
            className="h-11 px-6"
          >
            {shop.paymentLoading ? <Loader2 className="mr-2 h-4 w-4 animate-spin" /> : <CreditCard className="mr-2 h-4 w-4" />}
            {shop.paymentLoading ? t("processing") : t("confirm_payment")}
          </Button>
        </div>
      )}
      {step === "checkout" && (
        <div className="flex items-center justify-end gap-3 border-t border-border/60 px-6 py-4">
          <Button variant="outline" className="border-border" data-testid="cancel-order" onClick={() => setConfirmCancel(true)}>
            {t("cancel_order")}
          </Button>
          <Button data-testid="payment-done" onClick={() => void shop.confirmPaymentMade()}>
            {t("payment_completed")}
          </Button>
        </div>
      )}
      <CancelOrderDialog
        open={confirmCancel}
        tradeNo={order?.trade_no ?? null}
        cancelling={shop.cancelling}
        onKeep={() => setConfirmCancel(false)}
        onConfirm={() => void shop.cancelCurrentOrder()}
      />
    </Animated>
  );
});
PaymentOverlay.displayName = "PaymentOverlay";
