// The user's orders: status badges, details, paying a pending order again in the panel's own payment view,
// and cancelling it.
import { useCallback, useRef, useState, type MouseEvent } from "react";
import { AnimatePresence, motion } from "motion/react";
import {
  AlertCircle,
  ArrowLeft,
  CheckCircle2,
  ChevronDown,
  Clock,
  Copy,
  CreditCard,
  ExternalLink,
  FileText,
  Loader2,
  QrCode,
  Trash2,
  Wallet,
  XCircle,
  Zap,
  type LucideIcon,
} from "lucide-react";
import { commands } from "../bridge/commands";
import { useToast } from "../feedback/Toast";
import { errorMapper } from "../feedback/errorMapper";
import { orderPoller } from "../shop/orderPoller";
import { QrCodeImage } from "../shop/QrCodeImage";
import { PaymentType } from "../shop/types";
import { Button } from "../ui/Button";
import { OrderCardSkeleton } from "../ui/Skeletons";
import { cn } from "../ui/cn";
import { accountApi } from "./api";
import { usePanelData } from "./usePanelData";
import { formatDateTime, formatGigabytes, formatMoney } from "./format";
import { OrderStatus, centsOf, paidByBalance, payLabel, periodLabel, settledAmount, statusStyle, type StatusIcon } from "./orderStatus";
import { CancelOrderDialog } from "./CancelOrderDialog";
import { PanelFrame } from "./PanelFrame";
import type { CheckoutReply, OrderDetail, PaymentMethod } from "./types";
import { useLanguage } from "../i18n/LanguageProvider";

const statusIcons: Record<StatusIcon, LucideIcon> = { clock: Clock, check: CheckCircle2, cross: XCircle, alert: AlertCircle };

function StatusBadge({ status }: { status: unknown }) {
  const { t } = useLanguage();
  const style = statusStyle(status);
  const Icon = statusIcons[style.icon];
  return (
    <span data-testid="order-status" className={cn("inline-flex shrink-0 items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium", style.className)}>
      <Icon className="h-3 w-3" />
      {t(style.label)}
    </span>
  );
}

function DetailLine({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 text-sm">
      <span className="text-muted-foreground">{label}</span>
      <span className="flex min-w-0 items-center gap-2 text-right">{children}</span>
    </div>
  );
}

function feePercent(method: PaymentMethod): number {
  const value = Number(method.handling_fee_percent ?? 0);
  return Number.isFinite(value) ? value : 0;
}

export function OrdersPanel({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  const toast = useToast();
  const [orders, setOrders] = useState<OrderDetail[]>([]);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [payingTradeNo, setPayingTradeNo] = useState<string | null>(null);
  const [methods, setMethods] = useState<PaymentMethod[]>([]);
  const [selectedMethod, setSelectedMethod] = useState<number | null>(null);
  const [checkout, setCheckout] = useState<CheckoutReply | null>(null);
  const [checkingOut, setCheckingOut] = useState(false);
  const [cancelOpen, setCancelOpen] = useState(false);
  const [cancelTradeNo, setCancelTradeNo] = useState<string | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const { loading, load: loadOrders, live } = usePanelData(accountApi.fetchOrders, (list) =>
    setOrders(Array.isArray(list) ? list : []),
  );

  // The refresh button asks the panel again rather than take the back end's list of up to a minute ago.
  const refreshOrders = async () => {
    await accountApi.invalidateCache("orders").catch(() => {});
    await loadOrders();
  };

  const backToList = useCallback(() => {
    stopPollingRef.current();
    setPayingTradeNo(null);
    setMethods([]);
    setSelectedMethod(null);
    setCheckout(null);
    void loadOrders();
  }, [loadOrders]);

  const { startPolling, stopPolling } = orderPoller({
    onPaymentSuccess: (order) => {
      toast.success(t("payment_success"), t("order_paid_toast", { tradeNo: order.trade_no }));
      if (live.current) void accountApi.invalidateCache("orders").catch(() => {}).then(backToList);
    },
  });
  const stopPollingRef = useRef(stopPolling);
  stopPollingRef.current = stopPolling;

  const openPayment = async (tradeNo: string) => {
    setPayingTradeNo(tradeNo);
    setSelectedMethod(null);
    setCheckout(null);
    setMethods([]);
    try {
      const list = await accountApi.getPaymentMethods();
      if (live.current) setMethods(Array.isArray(list) ? list : []);
    } catch (failure) {
      toast.error(t("payment_methods_failed"), errorMapper(failure, t).description);
      if (live.current) setPayingTradeNo(null);
    }
  };

  const confirmPayment = async () => {
    if (!payingTradeNo || selectedMethod === null || checkingOut) return;
    const tradeNo = payingTradeNo;
    setCheckingOut(true);
    try {
      const reply = await accountApi.checkoutOrder(tradeNo, selectedMethod);
      if (reply?.payment_type === PaymentType.Unsupported) {
        toast.error(t("unsupported_payment_method"), t("choose_other_payment"));
        return;
      }
      setCheckout(reply ?? {});
      if (reply?.payment_type === "redirect" && reply.data) {
        await accountApi.openBrowser(reply.data);
        startPolling(tradeNo);
      } else if (reply?.payment_type === "qrcode" || reply?.payment_type === PaymentType.Charged) {
        startPolling(tradeNo);
      }
    } catch (failure) {
      toast.error(t("checkout_failed"), errorMapper(failure, t).description);
    } finally {
      if (live.current) setCheckingOut(false);
    }
  };

  const askCancel = (tradeNo: string) => {
    setCancelTradeNo(tradeNo);
    setCancelOpen(true);
  };

  const confirmCancel = async () => {
    if (!cancelTradeNo || cancelling) return;
    setCancelling(true);
    try {
      await accountApi.cancelOrder(cancelTradeNo);
      await accountApi.invalidateCache("orders");
      toast.success(t("order_cancelled"));
      setCancelOpen(false);
      setCancelTradeNo(null);
      void loadOrders();
    } catch (failure) {
      toast.error(t("cancel_failed"), errorMapper(failure, t).description);
    } finally {
      if (live.current) setCancelling(false);
    }
  };

  const payingOrder = payingTradeNo ? orders.find((o) => o.trade_no === payingTradeNo) : undefined;
  const stop = (e: MouseEvent, action: () => void) => {
    e.stopPropagation();
    action();
  };

  const paymentView = payingTradeNo !== null && (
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
                      onClick={() => setSelectedMethod(method.id)}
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
            <Button className="w-full" data-testid="payment-done" onClick={backToList}>
              {t("payment_completed")}
            </Button>
          ) : (
            <Button className="w-full" data-testid="payment-confirm" disabled={selectedMethod === null || checkingOut} onClick={() => void confirmPayment()}>
              {checkingOut ? <Loader2 className="mr-2 h-4 w-4 animate-spin" /> : <CreditCard className="mr-2 h-4 w-4" />}
              {checkingOut ? t("processing") : t("confirm_payment")}
            </Button>
          )}
        </div>
      )}
    </div>
  );

  const cancelDialog = (
    <CancelOrderDialog
      open={cancelOpen}
      tradeNo={cancelTradeNo}
      cancelling={cancelling}
      onKeep={() => setCancelOpen(false)}
      onConfirm={() => void confirmCancel()}
    />
  );

  return (
    <PanelFrame
      icon={FileText}
      title={t("my_orders")}
      loading={loading}
      onRefresh={() => void refreshOrders()}
      onClose={onClose}
      testId="orders-panel"
      overlay={
        <>
          {paymentView}
          {cancelDialog}
        </>
      }
    >
      {loading ? (
        <div className="space-y-3">
          {[0, 1, 2, 3].map((i) => (
            <OrderCardSkeleton key={i} />
          ))}
        </div>
      ) : orders.length === 0 ? (
        <p data-testid="orders-empty" className="py-16 text-center text-sm text-muted-foreground">
          {t("no_orders")}
        </p>
      ) : (
        <div className="space-y-3">
          {orders.map((order) => {
            const open = expanded === order.trade_no;
            const pending = order.status === OrderStatus.Pending;
            const discount = centsOf(order.discount_amount);
            const balance = centsOf(order.balance_amount);
            return (
              <div key={order.trade_no} data-testid="order-card" data-trade-no={order.trade_no} className="overflow-hidden rounded-xl border border-white/5 bg-muted/30">
                <div
                  role="button"
                  tabIndex={0}
                  data-testid="order-row"
                  onClick={() => setExpanded(open ? null : order.trade_no)}
                  className="cursor-pointer p-4 transition-colors hover:bg-muted/40"
                >
                  <div className="flex items-center justify-between gap-3">
                    <div className="flex min-w-0 items-center gap-2">
                      <span className="truncate font-medium">{order.plan?.name ?? t("unknown_plan")}</span>
                      <StatusBadge status={order.status} />
                    </div>
                    <div className="flex shrink-0 items-center gap-2">
                      {pending ? (
                        <>
                          <Button size="sm" data-testid="order-pay" onClick={(e) => stop(e, () => void openPayment(order.trade_no))}>
                            {payLabel("pay", order, t)}
                          </Button>
                          <button
                            type="button"
                            title={t("cancel_order")}
                            data-testid="order-cancel"
                            onClick={(e) => stop(e, () => askCancel(order.trade_no))}
                            className="flex h-8 w-8 items-center justify-center rounded-md text-red-500 hover:bg-red-500/10"
                          >
                            <Trash2 className="h-4 w-4" />
                          </button>
                        </>
                      ) : (
                        <span data-testid="order-amount" className="text-lg font-bold text-primary">
                          {formatMoney(settledAmount(order))}
                        </span>
                      )}
                      <ChevronDown className={cn("h-4 w-4 text-muted-foreground transition-transform", open && "rotate-180")} />
                    </div>
                  </div>
                  <div className="mt-2 flex items-center justify-between text-xs text-muted-foreground">
                    <span>{order.created_at ? formatDateTime(order.created_at) : ""}</span>
                    <span className="flex items-center gap-2">
                      <span>{periodLabel(order.period, t)}</span>
                      {paidByBalance(order) && <span className="text-blue-500">{t("paid_by_balance")}</span>}
                    </span>
                  </div>
                </div>
                <AnimatePresence initial={false}>
                  {open && (
                    <motion.div
                      key="details"
                      data-testid="order-details"
                      initial={{ height: 0, opacity: 0 }}
                      animate={{ height: "auto", opacity: 1 }}
                      exit={{ height: 0, opacity: 0 }}
                      transition={{ duration: 0.2 }}
                      className="overflow-hidden"
                    >
                      <div className="space-y-2 border-t border-white/5 px-4 py-3">
                        <DetailLine label={t("order_no")}>
                          <span className="truncate font-mono text-xs">{order.trade_no}</span>
                          <button
                            type="button"
                            title={t("copy")}
                            data-testid="order-copy"
                            onClick={() => void commands.copyText(order.trade_no).catch(() => {})}
                            className="rounded p-1 text-muted-foreground hover:bg-muted hover:text-foreground"
                          >
                            <Copy className="h-3.5 w-3.5" />
                          </button>
                        </DetailLine>
                        {order.plan && (
                          <DetailLine label={t("plan_traffic")}>
                            <Zap className="h-3.5 w-3.5 text-accent" />
                            {formatGigabytes(centsOf(order.plan.transfer_enable))}
                          </DetailLine>
                        )}
                        {discount > 0 && (
                          <DetailLine label={t("discount_amount")}>
                            <span className="text-green-500">-{formatMoney(discount)}</span>
                          </DetailLine>
                        )}
                        {balance > 0 && (
                          <DetailLine label={t("balance_deduction")}>
                            <span className="text-blue-500">-{formatMoney(balance)}</span>
                          </DetailLine>
                        )}
                        {order.paid_at ? <DetailLine label={t("paid_at")}>{formatDateTime(order.paid_at)}</DetailLine> : null}
                        {pending && (
                          <div className="flex gap-2 border-t border-white/5 pt-3">
                            <Button className="flex-1" onClick={() => void openPayment(order.trade_no)}>
                              {payLabel("go_pay", order, t)}
                            </Button>
                            <Button variant="outline" className="border-red-500/40 text-red-500 hover:bg-red-500/10" onClick={() => askCancel(order.trade_no)}>
                              <Trash2 className="mr-1 h-4 w-4" />
                              {t("cancel")}
                            </Button>
                          </div>
                        )}
                      </div>
                    </motion.div>
                  )}
                </AnimatePresence>
              </div>
            );
          })}
        </div>
      )}
    </PanelFrame>
  );
}
