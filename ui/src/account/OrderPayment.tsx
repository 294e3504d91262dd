// The orders panel's payment view over the list: the order, the method choice, then the QR code, the payment
// page or the submitted order.
import { ArrowLeft, CheckCircle2, CreditCard, ExternalLink, Loader2, QrCode, Wallet } from "lucide-react";
import { QrCodeImage } from "../shop/QrCodeImage";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { accountApi } from "./api";
import { formatMoney } from "./format";
import { centsOf } from "./orderStatus";
import { DetailLine } from "./OrderCard";
import type { PaymentMethod } from "./types";
import type { OrdersPanelState } from "./useOrders";
import { useLanguage } from "../i18n/LanguageProvider";

function feePercent(method: PaymentMethod): number {
  const value = Number(method.handling_fee_percent ?? 0);
  return Number.isFinite(value) ? value : 0;
}

export function OrderPayment({ panel }: { panel: OrdersPanelState }) {
  const { t } = useLanguage();
  const { payingOrder, methods, selectedMethod, checkout, checkingOut, backToList } = panel;
  return (
    <div data-testid="order-payment" className="absolute inset-0 z-40 flex flex-col bg-background">
      <div className="drag-region flex h-14 shrink-0 items-center justify-between border-b border-border px-4">
        <button type="button" data-testid="payment-back" onClick={backToList} className="flex items-center gap-1 rounded-md px-2 py-1 text-sm text-muted-foreground hover:bg-muted hover:text-foreground">
          <ArrowLeft className="h-4 w-4" />
          {t("back")}
        </button>
        <div className="flex items-center gap-2 font-semibold">
          <CreditCard className="h-5 w-5 text-primary" />
          <span data-testid="payment-title">{checkout ? t("complete_payment") : t("select_payment")}</span>
        </div>
        <div className="w-16" />
      </div>
      <div className="custom-scrollbar min-h-0 flex-1 space-y-5 overflow-y-auto p-5">
        {payingOrder && (
          <div data-testid="payment-summary" className="space-y-2 rounded-xl border border-white/5 bg-muted/30 p-4 text-sm">
            <DetailLine label={t("order_no")}>
              <span className="truncate font-mono text-xs">{payingOrder.trade_no}</span>
            </DetailLine>
            <DetailLine label={t("plan")}>{payingOrder.plan?.name ?? t("unknown_plan")}</DetailLine>
            <div className="border-t border-white/5 pt-2">
              <DetailLine label={t("amount_due")}>
                <span className="text-xl font-bold text-primary">{formatMoney(centsOf(payingOrder.total_amount))}</span>
              </DetailLine>
            </div>
          </div>
        )}
        {!checkout ? (
          <div>
            <h3 className="mb-3 text-sm font-medium">{t("select_payment")}</h3>
            {methods.length === 0 ? (
              <p className="py-6 text-center text-sm text-muted-foreground">{t("no_payment_methods")}</p>
            ) : (
              <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
                {methods.map((method) => {
                  const selected = selectedMethod === method.id;
                  const fee = feePercent(method);
                  return (
                    <button
                      key={method.id}
                      type="button"
                      data-testid="payment-method"
                      data-selected={selected}
                      onClick={() => panel.setSelectedMethod(method.id)}
                      className={cn(
                        "flex items-center gap-3 rounded-xl border p-4 text-left transition-colors",
                        selected ? "border-primary bg-primary/10" : "border-white/10 bg-muted/20 hover:bg-muted/40",
                      )}
                    >
                      <Wallet className={cn("h-5 w-5 shrink-0", selected ? "text-primary" : "text-muted-foreground")} />
                      <div className="min-w-0 flex-1">
                        <p className="truncate text-sm font-medium">{method.name}</p>
                        {fee > 0 && <p className="text-xs text-muted-foreground">{t("handling_fee_percent", { fee: String(method.handling_fee_percent) })}</p>}
                      </div>
                      {selected && <CheckCircle2 className="h-5 w-5 shrink-0 text-primary" />}
                    </button>
                  );
                })}
              </div>
            )}
          </div>
        ) : checkout.payment_type === "qrcode" && checkout.data ? (
          <div data-testid="order-payment-qrcode" className="flex flex-col items-center gap-3 text-center">
            <QrCode className="h-6 w-6 text-primary" />
            <p className="text-sm">{t("scan_qrcode")}</p>
            <QrCodeImage data={checkout.data} alt={t("payment_qrcode")} />
          </div>
        ) : checkout.payment_type === "redirect" && checkout.data ? (
          <div data-testid="payment-redirect" className="flex flex-col items-center gap-3 text-center">
            <ExternalLink className="h-6 w-6 text-primary" />
            <p className="text-sm">{t("payment_page_opened")}</p>
            <Button variant="outline" onClick={() => void accountApi.openBrowser(checkout.data!).catch(() => {})}>
              {t("reopen_payment")}
            </Button>
            <button type="button" className="text-xs text-muted-foreground underline" onClick={() => void accountApi.openExternalUrl(checkout.data!).catch(() => {})}>
              {t("open_in_system_browser")}
            </button>
          </div>
        ) : (
          <div data-testid="payment-submitted" className="flex flex-col items-center gap-3 py-6 text-center">
            <CheckCircle2 className="h-10 w-10 text-green-500" />
            <p className="text-sm">{t("order_submitted")}</p>
          </div>
        )}
      </div>
      {(checkout || methods.length > 0) && (
        <div className="shrink-0 border-t border-border p-4">
          {checkout ? (
            <Button className="w-full" data-testid="payment-done" onClick={() => void panel.confirmPaid()}>
              {t("payment_completed")}
            </Button>
          ) : (
            <Button className="w-full" data-testid="payment-confirm" disabled={selectedMethod === null || checkingOut} onClick={() => void panel.confirmPayment()}>
              {checkingOut ? <Loader2 className="mr-2 h-4 w-4 animate-spin" /> : <CreditCard className="mr-2 h-4 w-4" />}
              {checkingOut ? t("processing") : t("confirm_payment")}
            </Button>
          )}
        </div>
      )}
    </div>
  );
}
