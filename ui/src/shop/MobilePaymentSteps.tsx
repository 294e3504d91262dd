// The mobile shop's payment steps: the method choice, waiting for the payment and the completed order.
import { Check, CheckCircle2, CreditCard, ExternalLink, Loader2, QrCode, Wallet } from "lucide-react";
import { invoke } from "../bridge";
import { formatMoney } from "../account/format";
import { cn } from "../ui/cn";
import { feePercent } from "./PaymentOverlay";
import { QrCodeImage } from "./QrCodeImage";
import { orderPaidSentence } from "./shopFlow";
import { Header, primaryButton, type StepProps } from "./mobileShopParts";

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
        {checkout && !checkout.payment_type && (
          <p data-testid="mobile-confirming-order" className="text-sm text-foreground">
            {t("confirming_order")}
          </p>
        )}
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
          onClick={() => void shop.confirmPaymentMade()}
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
      <p className="text-sm text-muted-foreground" data-testid="mobile-order-success-text">{t(orderPaidSentence(shop.currentOrder))}</p>
      <button type="button" data-testid="mobile-done" onClick={shop.resetPaymentFlow} className={cn(primaryButton, "mt-4 w-40")}>
        {t("done")}
      </button>
    </div>
  );
}
