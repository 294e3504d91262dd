// The shop's state and purchase flow, shared by the desktop panel and the mobile view:
// plans, plan and period choice, coupon, order, payment method, checkout and the order poll.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke, listen, platform } from "../bridge";
import { formatMoney } from "../account/format";
import { errorMapper } from "../feedback/errorMapper";
import { orderPoller } from "./orderPoller";
import {
  availablePeriods,
  countPlans,
  plansOfType,
  readPlansCache,
  shownPlans,
  writePlansCache,
  type Plan,
  type PlanType,
} from "./plans";
import {
  OrderStatus,
  PaymentType,
  type CheckoutReply,
  type CouponCheckReply,
  type GiftCardReply,
  type OrderDetail,
  type PaymentMethod,
} from "./types";
import type { TextParams, Texts, Translate } from "../i18n/language";

export type PaymentStep = "select" | "detail" | "payment" | "checkout" | "success";

export interface ShopToast {
  success: (title: string, description?: string) => void;
  error: (title: string, description?: string) => void;
}

export interface UseShopOptions {
  toast: ShopToast;
  t: Translate;
  tn: Texts["tn"];
  useCache?: boolean;
  onPaymentSuccess?: () => void;
  isMobile?: boolean;
}

const WEB_SCHEMES = ["http://", "https://"];
const APP_SCHEMES = [...WEB_SCHEMES, "alipay://", "weixin://"];

// Payment apps are reachable by their own schemes only on phones; the desktop opener takes web addresses.
function openableSchemes(): string[] {
  try {
    const name = platform();
    return name === "android" || name === "ios" ? APP_SCHEMES : WEB_SCHEMES;
  } catch {
    return WEB_SCHEMES;
  }
}

function money(cents: number): string {
  return formatMoney(cents).slice(1);
}

export function useShop(options: UseShopOptions) {
  const { toast, useCache = false, isMobile = false } = options;
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const [plans, setPlans] = useState<Plan[]>([]);
  const [loading, setLoading] = useState(true);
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
  const [showGiftCard, setShowGiftCard] = useState(false);
  const [giftCardCode, setGiftCardCode] = useState("");
  const [giftCardLoading, setGiftCardLoading] = useState(false);

  // Synchronous guards: a second click lands before React re-renders the disabled button.
  const busy = useRef({ creating: false, coupon: false, checkout: false, giftCard: false, cancel: false });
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

  const loadPlans = useCallback(
    async (force = false) => {
      if (useCache && !force) {
        const cached = readPlansCache();
        if (cached) {
          setPlans(cached);
          setLoading(false);
          return;
        }
      }
      setLoading(true);
      try {
        if (force) await invoke("invalidate_cache", { key: "plans" }).catch(() => {});
        const list = shownPlans(await invoke<Plan[]>("fetch_plans"));
        setPlans(list);
        if (useCache) writePlansCache(list);
      } catch (failure) {
        const mapped = errorMapper(failure, optionsRef.current.t);
        optionsRef.current.toast.error(mapped.title, mapped.description);
      } finally {
        setLoading(false);
      }
    },
    [useCache],
  );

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
      o.toast.success(o.t("payment_success"), o.t("order_paid_toast", { tradeNo: order.trade_no }));
      setPaymentStep("success");
      void dropOrdersCache().then(checkPendingOrders);
      o.onPaymentSuccess?.();
    },
    [checkPendingOrders, dropOrdersCache],
  );

  const poller = orderPoller({ onPaymentSuccess: handlePaid });
  const { startPolling, stopPolling } = poller;

  useEffect(() => {
    void loadPlans();
    void checkPendingOrders();
  }, [loadPlans, checkPendingOrders]);

  useEffect(() => {
    let off: (() => void) | null = null;
    try {
      off = listen<{ key?: string; data?: unknown }>("cache_updated", (e) => {
        if (e.payload?.key !== "plans") return;
        const list = shownPlans(e.payload.data);
        setPlans(list);
        if (useCache) writePlansCache(list);
        setLoading(false);
      });
    } catch {
      // without the event the list is refreshed by hand
    }
    return () => off?.();
  }, [useCache]);

  const correctPeriod = useCallback(
    (plan: Plan) => {
      const periods = availablePeriods(plan, planType);
      setSelectedPeriod((current) => (periods.length > 0 && !periods.includes(current as never) ? periods[0] : current));
    },
    [planType],
  );

  const selectPlanInPlace = useCallback(
    (plan: Plan) => {
      setSelectedPlan(plan);
      correctPeriod(plan);
    },
    [correctPeriod],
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
        const fixed = reply.type === 1 && !!reply.value;
        const discount = fixed
          ? `${text("coupon_fixed_discount")} ¥${money(reply.value ?? 0)}`
          : `${text("coupon_discount")} ${reply.value ?? 0}%`;
        toast.success(text("coupon_valid"), `${reply.name ?? ""} - ${discount}`);
      } else {
        toast.error(text("coupon_invalid"), reply?.error || text("check_coupon_hint"));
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
        setPaymentStep("success");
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
  }, [selectedPlan, selectedPeriod, couponResult, couponCode, text, toast, resetPaymentFlow, dropOrdersCache]);

  const payPendingOrder = useCallback(async (order: OrderDetail) => {
    try {
      const methods = await invoke<PaymentMethod[]>("get_payment_methods");
      setCurrentOrder(order);
      setPaymentMethods(Array.isArray(methods) ? methods : []);
      setPaymentStep("payment");
    } catch {
      // nothing changes
    }
  }, []);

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
      const data = typeof reply?.data === "string" ? reply.data : "";
      if (reply?.payment_type === "redirect" && data !== "") {
        if (isMobile) {
          await invoke("open_external_url", { url: data });
        } else {
          try {
            await invoke("open_browser", { url: data });
          } catch {
            await invoke("open_external_url", { url: data });
          }
        }
        startPolling(currentOrder.trade_no);
        setPaymentStep("checkout");
      } else if (reply?.payment_type === "qrcode" && data !== "") {
        if (isMobile && openableSchemes().some((scheme) => data.startsWith(scheme))) {
          await invoke("open_external_url", { url: data });
        }
        startPolling(currentOrder.trade_no);
        setPaymentStep("checkout");
      } else if (reply?.payment_type === PaymentType.Charged) {
        // Paid as the order was checked out: the poll confirms it and refreshes the account.
        startPolling(currentOrder.trade_no);
        setPaymentStep("success");
      } else if (reply?.payment_type === PaymentType.Unsupported) {
        // Nothing was charged; another method may work.
        toast.error(text("unsupported_payment_method"), text("choose_other_payment"));
      } else {
        setPaymentStep("success");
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

  const handleRedeemGiftCard = useCallback(async () => {
    const code = giftCardCode.trim();
    if (code === "" || busy.current.giftCard) return;
    busy.current.giftCard = true;
    setGiftCardLoading(true);
    const { t, tn } = optionsRef.current;
    try {
      const reply = await invoke<GiftCardReply>("redeem_gift_card", { code });
      if (reply?.success) {
        const value = reply.value ?? 0;
        let message = t("gift_redeemed");
        if (reply.type === 1 && value) message = t("gift_recharged", { amount: formatMoney(value) });
        else if (reply.type === 2 && value) message = tn("gift_extended", value);
        else if (reply.type === 3 && value) message = t("gift_traffic", { count: value });
        toast.success(t("redeem_success"), message);
        setGiftCardCode("");
        setShowGiftCard(false);
      } else {
        toast.error(t("redeem_failed"), reply?.error || t("check_gift_code_hint"));
      }
    } catch (failure) {
      toast.error(t("redeem_failed"), errorMapper(failure, t).description);
    } finally {
      busy.current.giftCard = false;
      setGiftCardLoading(false);
    }
  }, [giftCardCode, toast]);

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
    showGiftCard,
    giftCardCode,
    giftCardLoading,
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
    handleRedeemGiftCard,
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
    setShowGiftCard,
    setGiftCardCode,
    setCurrentOrder,
    setPaymentMethods,
  };
}

export type Shop = ReturnType<typeof useShop>;
