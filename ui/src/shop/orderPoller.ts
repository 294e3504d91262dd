// One page-wide watcher of a paid-for order: it asks the panel every 5 s for up to 15 minutes and, once the
// order is paid, refreshes the user and the subscription. It belongs to the page, not to a screen.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import type { User } from "../bridge/commands";
import { frontendLogger as log } from "../logger";
import { readCommandFailure } from "../session/failures";
import { subscriptionEvents } from "../session/subscriptionEvents";
import { OrderStatus, type OrderDetail } from "./types";

export const POLL_INTERVAL_MS = 5000;
export const POLL_LIMIT_MS = 900000;

export interface OrderPollerOptions {
  onPaymentSuccess?: (order: OrderDetail) => void;
  onUserUpdated?: (user: User) => void;
}

interface Poll {
  tradeNo: string | null;
  timer: ReturnType<typeof setInterval> | null;
  startedAt: number | null;
  // Bumped whenever a poll starts or stops, so a late answer of an earlier poll changes nothing.
  generation: number;
  stopOwner: (() => void) | null;
}

const poll: Poll = { tradeNo: null, timer: null, startedAt: null, generation: 0, stopOwner: null };

function stopPoll(): void {
  if (poll.timer !== null) clearInterval(poll.timer);
  poll.timer = null;
  poll.tradeNo = null;
  poll.startedAt = null;
  poll.generation += 1;
  const owner = poll.stopOwner;
  poll.stopOwner = null;
  owner?.();
}

/** Whether the panel has taken the order's payment. */
export function isPaidOrder(order: OrderDetail | null | undefined): boolean {
  return order?.status === OrderStatus.Paid || order?.status === OrderStatus.Completed;
}

/** Whether a failure says that the sign-in is over: no later check can succeed. */
function endsSession(failure: unknown): boolean {
  return readCommandFailure(failure).code === "E4005";
}

// A paid order: its owner hears of it, then the account and the subscription are fetched again.
async function afterPaid(order: OrderDetail, options: () => OrderPollerOptions): Promise<void> {
  options().onPaymentSuccess?.(order);
  try {
      const user = await invoke<User>("get_user_info");
      options().onUserUpdated?.(user);
    } catch (failure) {
      log.warn("[orderPoller] user refresh failed:", failure);
    }
    try {
      await invoke("fetch_and_save_subscription");
      subscriptionEvents.emit();
    } catch (failure) {
      log.warn("[orderPoller] subscription refresh failed:", failure);
    }
}

async function check(tradeNo: string, generation: number, options: () => OrderPollerOptions): Promise<void> {
  let order: OrderDetail;
  try {
    order = await invoke<OrderDetail>("get_order_detail", { tradeNo });
  } catch (failure) {
    log.warn("[orderPoller] check failed:", failure);
    if (generation === poll.generation && endsSession(failure)) stopPoll();
    return;
  }
  if (generation !== poll.generation) return;
  if (isPaidOrder(order)) {
    stopPoll();
    await afterPaid(order, options);
  } else if (order?.status === OrderStatus.Cancelled) {
    stopPoll();
  }
}

function startPoll(tradeNo: string, options: () => OrderPollerOptions, onStop: () => void): boolean {
  if (poll.tradeNo === tradeNo) return false;
  stopPoll();
  poll.tradeNo = tradeNo;
  poll.startedAt = Date.now();
  poll.stopOwner = onStop;
  const generation = poll.generation;
  void check(tradeNo, generation, options);
  poll.timer = setInterval(async () => {
    if (generation !== poll.generation) return;
    if (Date.now() - (poll.startedAt ?? 0) > POLL_LIMIT_MS) {
      stopPoll();
      return;
    }
    if (poll.tradeNo) await check(poll.tradeNo, generation, options);
  }, POLL_INTERVAL_MS);
  return true;
}

/** Ends any running poll; the session calls it on sign-out so no poll outlives its user. */
export function stopOrderPolling(): void {
  stopPoll();
}

/** The running poll, for tests and diagnostics. */
export function orderPollState(): { tradeNo: string | null; startedAt: number | null; running: boolean } {
  return { tradeNo: poll.tradeNo, startedAt: poll.startedAt, running: poll.timer !== null };
}

export function orderPoller(options: OrderPollerOptions = {}) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const [isPolling, setIsPolling] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      // The poll goes on without this user; only its own flag ends.
      mounted.current = false;
    };
  }, []);

  const startPolling = useCallback((tradeNo: string) => {
    const started = startPoll(
      tradeNo,
      () => optionsRef.current,
      () => {
        if (mounted.current) setIsPolling(false);
      },
    );
    if (started) setIsPolling(true);
  }, []);

  const stopPolling = useCallback(() => {
    stopPoll();
    setIsPolling(false);
  }, []);

  /** Asks the panel once about the order the user says is paid; a paid order ends its poll as a check would.
   * Fails as the command does. */
  const checkNow = useCallback(async (tradeNo: string): Promise<"paid" | "pending" | "cancelled"> => {
    let order: OrderDetail;
    try {
      order = await invoke<OrderDetail>("get_order_detail", { tradeNo });
    } catch (failure) {
      if (poll.tradeNo === tradeNo && endsSession(failure)) stopPoll();
      throw failure;
    }
    const ours = poll.tradeNo === tradeNo;
    if (isPaidOrder(order)) {
      if (ours) stopPoll();
      await afterPaid(order, () => optionsRef.current);
      return "paid";
    }
    if (order?.status === OrderStatus.Cancelled) {
      if (ours) stopPoll();
      return "cancelled";
    }
    return "pending";
  }, []);

  return { startPolling, stopPolling, checkNow, isPolling, currentTradeNo: poll.tradeNo };
}
