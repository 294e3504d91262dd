// The orders panel's state and commands: the list, paying a pending order again (method, checkout, the order
// poll) and cancelling one through the dialog.
import { useCallback, useRef, useState } from "react";
import { useToast } from "../feedback/Toast";
import { errorMapper } from "../feedback/errorMapper";
import { orderPoller } from "../shop/orderPoller";
import { PaymentType } from "../shop/types";
import { accountApi } from "./api";
import { usePanelData } from "./usePanelData";
import type { CheckoutReply, OrderDetail, PaymentMethod } from "./types";
import { useLanguage } from "../i18n/LanguageProvider";

export function useOrders() {
  const { t } = useLanguage();
  const toast = useToast();
  const [orders, setOrders] = useState<OrderDetail[]>([]);
  const [payingTradeNo, setPayingTradeNo] = useState<string | null>(null);
  const [methods, setMethods] = useState<PaymentMethod[]>([]);
  const [selectedMethod, setSelectedMethod] = useState<number | null>(null);
  const [checkout, setCheckout] = useState<CheckoutReply | null>(null);
  const [checkingOut, setCheckingOut] = useState(false);
  const [cancelOpen, setCancelOpen] = useState(false);
  const [cancelTradeNo, setCancelTradeNo] = useState<string | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const { loading, load: loadOrders, live, failure } = usePanelData(accountApi.fetchOrders, (list) =>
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

  const { startPolling, stopPolling, checkNow } = orderPoller({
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
      } else if (reply?.payment_type === "qrcode" || reply?.payment_type === PaymentType.Charged || !reply?.payment_type) {
        // Nothing left to pay is confirmed by the poll as well.
        startPolling(tradeNo);
      }
    } catch (failure) {
      toast.error(t("checkout_failed"), errorMapper(failure, t).description);
    } finally {
      if (live.current) setCheckingOut(false);
    }
  };

  /** The user says the payment is made: the panel is asked once, and the panel says what it answered. */
  const confirmPaid = async () => {
    if (!payingTradeNo) return;
    const tradeNo = payingTradeNo;
    try {
      const state = await checkNow(tradeNo);
      if (state === "paid") return;
      if (state === "cancelled") {
        toast.error(t("order_cancelled"), t("order_cancelled_desc", { tradeNo }));
        backToList();
        return;
      }
      toast.error(t("payment_not_received"), t("payment_not_received_desc"));
    } catch (failure) {
      toast.error(t("verify_failed"), errorMapper(failure, t).description);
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

  return {
    orders,
    loading,
    failure,
    refreshOrders,
    payingTradeNo,
    payingOrder,
    methods,
    selectedMethod,
    setSelectedMethod,
    checkout,
    checkingOut,
    openPayment,
    confirmPayment,
    confirmPaid,
    backToList,
    cancelOpen,
    cancelTradeNo,
    cancelling,
    askCancel,
    keepOrder: () => setCancelOpen(false),
    confirmCancel,
  };
}

export type OrdersPanelState = ReturnType<typeof useOrders>;
