// The page-wide country-grouped node list: loaded on mount, reloaded on every subscription event (one asked for
// while the window is hidden waits until it is shown).
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke } from "../bridge";
import type { User } from "../bridge/commands";
import { subscriptionDownload, subscriptionEvents } from "../session/subscriptionEvents";
import type { GroupedNodes } from "./nodeList";
import { NO_SUBSCRIPTION_TEXT } from "../i18n/fixedTexts";
import { useWindowVisibility } from "./useWindowVisibility";

export interface SubscriptionValue {
  groupedNodes: GroupedNodes | null;
  loading: boolean;
  error: string | null;
  refreshNodes: () => Promise<void>;
  fetchSubscription: () => Promise<void>;
  hasNodes: boolean;
  /** No nodes, and none known not to come: the list or the session's download has not answered yet. */
  nodesPending: boolean;
  /** No nodes because the panel says the account has no plan (none, or an ended one): the shop is the way on. */
  noPlan: boolean;
}

/** Whether the panel's user record says there is no plan to take nodes from: no plan, or one that has ended. */
export function withoutPlan(user: User | null | undefined, nowMs = Date.now()): boolean {
  if (!user) return false;
  if (!user.plan_id) return true;
  const ends = Number(user.expired_at);
  return Number.isFinite(ends) && ends > 0 && ends * 1000 < nowMs;
}

const SubscriptionContext = createContext<SubscriptionValue | null>(null);

// Marked when a node list with nodes arrives, for the end-to-end figures of how soon it is painted.
export const NODES_MARK = "nodes-received";

function received(nodes: GroupedNodes): GroupedNodes {
  if (Number(nodes?.totalCount) > 0) performance.mark(NODES_MARK);
  return nodes;
}

// The list is asked for again on every subscription event: one the same as the page holds does not cross again,
// and its value is the one already shown, which nothing draws anew.
const KEPT = { reuse: true };

const textOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/** `user`: the session's user, whose record says whether there is a plan; null while the session does not know it
 * yet. Without the prop nothing waits for a user, and a list without nodes offers the shop. */
export function SubscriptionProvider({ children, user }: { children: ReactNode; user?: User | null }) {
  const [groupedNodes, setGroupedNodes] = useState<GroupedNodes | null>(null);
  // Loading from the first render on: the list is asked for as the provider mounts, so no render shows it empty.
  const [loading, setLoading] = useState(true);
  const [downloading, setDownloading] = useState(subscriptionDownload.running);
  useEffect(() => subscriptionDownload.subscribe(setDownloading), []);
  const [error, setError] = useState<string | null>(null);

  const refreshNodes = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setGroupedNodes(received(await invoke<GroupedNodes>("get_nodes_grouped_by_country", {}, KEPT)));
    } catch (failure) {
      const text = textOf(failure);
      // No subscription stored yet is the empty state, not an error.
      if (!text.includes(NO_SUBSCRIPTION_TEXT)) setError(text);
      setGroupedNodes(null);
    } finally {
      setLoading(false);
    }
  }, []);

  const fetchSubscription = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      await invoke("fetch_and_save_subscription");
      setGroupedNodes(received(await invoke<GroupedNodes>("get_nodes_grouped_by_country", {}, KEPT)));
    } catch (failure) {
      setError(textOf(failure));
    } finally {
      setLoading(false);
    }
  }, []);

  // The user refresh asks for a reload every minute: hidden, the list is not read again until it can be seen.
  const { isVisible } = useWindowVisibility();
  const shown = useRef(isVisible);
  shown.current = isVisible;
  const reloadWhenShown = useRef(false);
  const latest = useRef(refreshNodes);
  latest.current = refreshNodes;
  useEffect(() => {
    void latest.current();
    return subscriptionEvents.subscribe(() => {
      if (shown.current) void latest.current();
      else reloadWhenShown.current = true;
    });
  }, []);
  useEffect(() => {
    if (!isVisible || !reloadWhenShown.current) return;
    reloadWhenShown.current = false;
    void latest.current();
  }, [isVisible]);

  const hasNodes = groupedNodes !== null && Number(groupedNodes.totalCount) > 0;
  // Without nodes the list waits for an answer: the list's own, the session's download, and the user's record.
  const nodesPending = !hasNodes && (loading || downloading || user === null);
  const noPlan = !hasNodes && !nodesPending && (user === undefined || withoutPlan(user));
  const value = useMemo(
    () => ({ groupedNodes, loading, error, refreshNodes, fetchSubscription, hasNodes, nodesPending, noPlan }),
    [groupedNodes, loading, error, refreshNodes, fetchSubscription, hasNodes, nodesPending, noPlan],
  );
  return <SubscriptionContext.Provider value={value}>{children}</SubscriptionContext.Provider>;
}

export function useSubscription(): SubscriptionValue {
  const value = useContext(SubscriptionContext);
  if (!value) throw new Error("useSubscription must be used within a SubscriptionProvider");
  return value;
}
