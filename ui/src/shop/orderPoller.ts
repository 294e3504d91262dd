// Placeholder: replaced by the real panel.
// The page-wide watcher of an order being paid: every 5 s for at most 15 minutes until it is paid or cancelled.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import type { User } from "../bridge/commands";
import { subscriptionEvents } from "../session/subscriptionEvents";

export interface PolledOrder {
  trade_no: string;
  status: number;
}

export interface OrderPollerOptions {
  onPaymentSuccess?: (order: PolledOrder) => void;
  onUserUpdated?: (user: User) => void;
}

const poll: {
  tradeNo: string | null;
  timer: ReturnType<typeof setInterval> | null;
  startedAt: number | null;
  options: () => OrderPollerOptions;
} = { tradeNo: null, timer: null, startedAt: null, options: () => ({}) };

function stop(): void {
  if (poll.timer !== null) clearInterval(poll.timer);
  poll.timer = null;
  poll.tradeNo = null;
  poll.startedAt = null;
}

async function check(tradeNo: string): Promise<void> {
  let order: PolledOrder;
  try {
    order = await invoke<PolledOrder>("get_order_detail", { tradeNo });
  } catch {
    return;
  }
  if (poll.tradeNo !== tradeNo) return;
  if (order?.status === 1 || order?.status === 3) {
    const options = poll.options();
    stop();
    options.onPaymentSuccess?.(order);
    try {
      options.onUserUpdated?.(await invoke<User>("get_user_info"));
    } catch {
      // the next refresh brings it
    }
    try {
      await invoke("fetch_and_save_subscription");
      subscriptionEvents.emit();
    } catch {
      // the next refresh brings it
    }
  } else if (order?.status === 2) {
    stop();
  }
}

export function orderPoller(options: OrderPollerOptions = {}) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const [isPolling, setIsPolling] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const startPolling = useCallback((tradeNo: string) => {
    if (poll.tradeNo === tradeNo) return;
    stop();
    poll.tradeNo = tradeNo;
    poll.startedAt = Date.now();
    poll.options = () => optionsRef.current;
    setIsPolling(true);
    void check(tradeNo);
    poll.timer = setInterval(() => {
      if (poll.startedAt !== null && Date.now() - poll.startedAt > 900000) {
        stop();
        if (mounted.current) setIsPolling(false);
        return;
      }
      if (poll.tradeNo) void check(poll.tradeNo);
    }, 5000);
  }, []);

  const stopPolling = useCallback(() => {
    stop();
    setIsPolling(false);
  }, []);

  return { startPolling, stopPolling, isPolling, currentTradeNo: poll.tradeNo };
}
