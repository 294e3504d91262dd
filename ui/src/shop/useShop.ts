// The shop's state and purchase flow, shared by the desktop panel and the mobile view: plan and period choice,
// coupon, order, payment method, checkout and the order poll. The plan list and gift cards keep their own hooks.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, platform } from "../bridge";
import { backendText, errorMapper } from "../feedback/errorMapper";
import { orderPoller } from "./orderPoller";
import { availablePeriods, countPlans, plansOfType, type Plan, type PlanType } from "./plans";
import { checkoutMove, correctedPeriod, discountText, orderPaidText, type PaymentStep, type ShopToast } from "./shopFlow";
import { useGiftCard } from "./useGiftCard";
import { usePlans } from "./usePlans";
import { OrderStatus, type CheckoutReply, type CouponCheckReply, type OrderDetail, type PaymentMethod } from "./types";
import type { TextParams, Texts, Translate } from "../i18n/language";

export type { PaymentStep, ShopToast } from "./shopFlow";

export interface UseShopOptions {
  toast: ShopToast;
  t: Translate;
  tn: Texts["tn"];
  useCache?: boolean;
  onPaymentSuccess?: () => void;
  isMobile?: boolean;
}

function platformName(): string | null {
  try {
    return platform();
  } catch {
    return null;
  }
}

export function useShop(options: UseShopOptions) {
  const { toast, useCache = false, isMobile = false } = options;
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const showLoadError = useCallback((failure: unknown) => {
    const mapped = errorMapper(failure, optionsRef.current.t);
    optionsRef.current.toast.error(mapped.title, mapped.description);
  }, []);
  const { plans, loading, loadPlans } = usePlans(useCache, showLoadError);
  const giftCard = useGiftCard(optionsRef, toast, isMobile);

  const [planType, setPlanType] = useState<PlanType>("periodic");
  const [selectedPlan, setSelectedPlan] = useState<Plan | null>(null);
  const [selectedPeriod, setSelectedPeriod] = useState<string>("month_price");
  const [couponCode, setCouponCode] = useState("");
  const [couponLoading, setCouponLoading] = useState(false);
  const [couponResult, setCouponResult] = useState<CouponCheckReply | null>(null);
  const [creating, setCreating] = useState(false);
  const [paymentStep, setPaymentStep] = useState<PaymentStep>("select");
  const [currentOrder, setCurrentOrder] = useState<OrderDetail | null>(null);
  const [paymentMethods, setPaymentMethods] = useState<PaymentMethod[]>([]);
  const [selectedPayment, setSelectedPayment] = useState<number | null>(null);
  const [checkoutData, setCheckoutData] = useState<CheckoutReply | null>(null);
  const [paymentLoading, setPaymentLoading] = useState(false);
  const [pendingOrders, setPendingOrders] = useState<OrderDetail[]>([]);

  // Synchronous guards: a second click lands before React re-renders the disabled button.
  const busy = useRef({ creating: false, coupon: false, checkout: false, cancel: false });
  const [cancelling, setCancelling] = useState(false);

  const text = useCallback((key: string, params?: TextParams) => optionsRef.current.t(key, params), []);

  const resetCoupon = useCallback(() => {
    setCouponCode("");
    setCouponResult(null);
  }, []);

  // A new plan or period voids the coupon checked for the old one.
  const firstChoice = useRef(true);
  useEffect(() => {
    if (firstChoice.current) {
      firstChoice.current = false;
      return;
    }
    resetCoupon();
  }, [selectedPlan, selectedPeriod, resetCoupon]);

  // The back end keeps the order list for a minute; a new, paid or cancelled order must show at once.
  const dropOrdersCache = useCallback(() => invoke("invalidate_cache", { key: "orders" }).catch(() => {}), []);

  const checkPendingOrders = useCallback(async () => {
    try {
      const orders = await invoke<OrderDetail[]>("fetch_orders");
      if (Array.isArray(orders)) setPendingOrders(orders.filter((o) => o?.status === OrderStatus.Pending));
    } catch {
      // the notice keeps what it showed
    }
  }, []);

  const handlePaid = useCallback(
    (order: OrderDetail) => {
      const o = optionsRef.current;
      o.toast.success(o.t("payment_success"), orderPaidText(order.trade_no, o.t, o.isMobile ?? false));
      setPaymentStep("success");
      void dropOrdersCache().then(checkPendingOrders);
      o.onPaymentSuccess?.();
    },
    [checkPendingOrders, dropOrdersCache],
  );

  const poller = orderPoller({ onPaymentSuccess: handlePaid });
  const { startPolling, stopPolling, checkNow } = poller;

  useEffect(() => {
    void loadPlans();
    void checkPendingOrders();
  }, [loadPlans, checkPendingOrders]);

  const selectPlanInPlace = useCallback(
    (plan: Plan) => {
      setSelectedPlan(plan);
      setSelectedPeriod((current) => correctedPeriod(plan, planType, current));
    },
    [planType],
  );

  const handleSelectPlan = useCallback(
    (plan: Plan) => {
      selectPlanInPlace(plan);
      setPaymentStep("detail");
    },
    [selectPlanInPlace],
  );

  const handleCheckCoupon = useCallback(async () => {
    const code = couponCode.trim();
    if (!selectedPlan || code === "" || busy.current.coupon) return;
    busy.current.coupon = true;
    setCouponLoading(true);
    try {
      const reply = await invoke<CouponCheckReply>("check_coupon", { planId: selectedPlan.id, code });
      setCouponResult(reply);
      if (reply?.valid) {
        const discount = discountText(reply.type === 1 && !!reply.value, reply.value ?? 0, text);
        toast.success(text("coupon_valid"), `${reply.name ?? ""} - ${discount}`);
      } else {
        toast.error(text("coupon_invalid"), reply?.error ? backendText(reply.error, text) : text("check_coupon_hint"));
      }
    } catch (failure) {
      setCouponResult(null);
      toast.error(text("verify_failed"), errorMapper(failure, text).description);
    } finally {
      busy.current.coupon = false;
      setCouponLoading(false);
    }
  }, [couponCode, selectedPlan, text, toast]);

  const resetPaymentFlow = useCallback(() => {
    stopPolling();
    setPaymentStep("select");
    setSelectedPlan(null);
    setCurrentOrder(null);
    setPaymentMethods([]);
    setSelectedPayment(null);
    setCheckoutData(null);
    resetCoupon();
    // The notice over the plans lists what is pending now.
    void checkPendingOrders();
  }, [stopPolling, resetCoupon, checkPendingOrders]);

  // An order left with nothing to pay (balance, coupon) is still opened only by its checkout, which needs no
  // method: the panel takes the paid road (type -1). The poll then confirms it, as for every payment.
  const checkoutFreeOrder = useCallback(
    async (order: OrderDetail) => {
      const reply = await invoke<CheckoutReply>("checkout_order", { tradeNo: order.trade_no, method: 0 });
      setCheckoutData(reply);
      startPolling(order.trade_no);
      setPaymentStep("checkout");
    },
    [startPolling],
  );

  const handleCreateOrder = useCallback(async () => {
    if (!selectedPlan || busy.current.creating) return;
    busy.current.creating = true;
    setCreating(true);
    try {
      const tradeNo = await invoke<string>("save_order", {
        planId: selectedPlan.id,
        period: selectedPeriod,
        couponCode: couponResult?.valid ? couponCode.trim() : null,
      });
      await dropOrdersCache();
      const order = await invoke<OrderDetail>("get_order_detail", { tradeNo });
      setCurrentOrder(order);
      if (order.total_amount === 0) {
        await checkoutFreeOrder(order);
      } else {
        const methods = await invoke<PaymentMethod[]>("get_payment_methods");
        setPaymentMethods(Array.isArray(methods) ? methods : []);
        setPaymentStep("payment");
      }
    } catch (failure) {
      toast.error(text("create_order_failed"), errorMapper(failure, text).description);
      resetPaymentFlow();
    } finally {
      busy.current.creating = false;
      setCreating(false);
    }
  }, [selectedPlan, selectedPeriod, couponResult, couponCode, text, toast, resetPaymentFlow, dropOrdersCache, checkoutFreeOrder]);

  const payPendingOrder = useCallback(
    async (order: OrderDetail) => {
      try {
        if (order.total_amount === 0) {
          setCurrentOrder(order);
          await checkoutFreeOrder(order);
          return;
        }
        const methods = await invoke<PaymentMethod[]>("get_payment_methods");
        setCurrentOrder(order);
        setPaymentMethods(Array.isArray(methods) ? methods : []);
        setPaymentStep("payment");
      } catch (failure) {
        if (order.total_amount === 0) {
          toast.error(text("checkout_failed"), errorMapper(failure, text).description);
          resetPaymentFlow();
        }
      }
    },
    [checkoutFreeOrder, resetPaymentFlow, text, toast],
  );

  /** The user says the payment is made: the panel is asked once, and the shop says what it answered. */
  const confirmPaymentMade = useCallback(async () => {
    if (!currentOrder) return;
    try {
      const state = await checkNow(currentOrder.trade_no);
      if (state === "paid") return;
      if (state === "cancelled") {
        toast.error(text("order_cancelled"), text("order_cancelled_desc", { tradeNo: currentOrder.trade_no }));
        void loadPlans();
        resetPaymentFlow();
        return;
      }
      // Still waiting: the poll goes on and the payment can still be made.
      toast.error(text("payment_not_received"), text("payment_not_received_desc"));
    } catch (failure) {
      toast.error(text("verify_failed"), errorMapper(failure, text).description);
    }
  }, [currentOrder, checkNow, loadPlans, resetPaymentFlow, text, toast]);

  const handleCheckout = useCallback(async () => {
    if (!currentOrder || selectedPayment === null || busy.current.checkout) return;
    busy.current.checkout = true;
    setPaymentLoading(true);
    try {
      const reply = await invoke<CheckoutReply>("checkout_order", {
        tradeNo: currentOrder.trade_no,
        method: selectedPayment,
      });
      setCheckoutData(reply);
      const move = checkoutMove(reply, isMobile, isMobile ? platformName() : null);
      if (move.open === "browser") {
        try {
          await invoke("open_browser", { url: move.url });
        } catch {
          await invoke("open_external_url", { url: move.url });
        }
      } else if (move.open === "external") {
        await invoke("open_external_url", { url: move.url });
      }
      if (move.poll) startPolling(currentOrder.trade_no);
      if (move.step) {
        setPaymentStep(move.step);
      } else {
        // Nothing was charged; another method may work.
        toast.error(text("unsupported_payment_method"), text("choose_other_payment"));
      }
    } catch (failure) {
      toast.error(text("checkout_failed"), errorMapper(failure, text).description);
    } finally {
      busy.current.checkout = false;
      setPaymentLoading(false);
    }
  }, [currentOrder, selectedPayment, isMobile, startPolling, text, toast]);

  /** Cancels the order being paid on the panel; true once it is cancelled. */
  const cancelCurrentOrder = useCallback(async (): Promise<boolean> => {
    if (!currentOrder || busy.current.cancel) return false;
    busy.current.cancel = true;
    setCancelling(true);
    try {
      await invoke("cancel_order", { tradeNo: currentOrder.trade_no });
      await invoke("invalidate_cache", { key: "orders" });
      toast.success(text("order_cancelled"));
      resetPaymentFlow();
      return true;
    } catch (failure) {
      toast.error(text("cancel_failed"), errorMapper(failure, text).description);
      return false;
    } finally {
      busy.current.cancel = false;
      setCancelling(false);
    }
  }, [currentOrder, toast, resetPaymentFlow]);

  const getAvailablePeriodsForPlan = useCallback((plan: Plan) => availablePeriods(plan, planType), [planType]);
  const filteredPlans = useMemo(() => plansOfType(plans, planType), [plans, planType]);
  const planCounts = useMemo(() => countPlans(plans), [plans]);

  return {
    plans,
    loading,
    planType,
    selectedPlan,
    selectedPeriod,
    couponCode,
    couponLoading,
    couponResult,
    creating,
    paymentStep,
    currentOrder,
    paymentMethods,
    selectedPayment,
    checkoutData,
    paymentLoading,
    pendingOrders,
    ...giftCard,
    isPolling: poller.isPolling,
    loadPlans,
    checkPendingOrders,
    handleSelectPlan,
    selectPlanInPlace,
    payPendingOrder,
    handleCheckCoupon,
    resetCoupon,
    handleCreateOrder,
    handleCheckout,
    confirmPaymentMade,
    resetPaymentFlow,
    cancelCurrentOrder,
    cancelling,
    getAvailablePeriodsForPlan,
    filteredPlans,
    planCounts,
    setSelectedPlan,
    setSelectedPeriod,
    setPlanType,
    setSelectedPayment,
    setPaymentStep,
    setCouponCode,
    setCouponResult,
    setCurrentOrder,
    setPaymentMethods,
  };
}

export type Shop = ReturnType<typeof useShop>;
