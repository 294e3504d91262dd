// The page-wide country-grouped node list: loaded on mount, reloaded on every subscription event.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke } from "../bridge";
import { subscriptionEvents } from "../session/subscriptionEvents";
import type { GroupedNodes } from "./nodeList";
import { NO_SUBSCRIPTION_TEXT } from "../i18n/fixedTexts";

export interface SubscriptionValue {
  groupedNodes: GroupedNodes | null;
  loading: boolean;
  error: string | null;
  refreshNodes: () => Promise<void>;
  fetchSubscription: () => Promise<void>;
  hasNodes: boolean;
}

const SubscriptionContext = createContext<SubscriptionValue | null>(null);

// Marked when a node list with nodes arrives, for the end-to-end figures of how soon it is painted.
export const NODES_MARK = "nodes-received";

function received(nodes: GroupedNodes): GroupedNodes {
  if (Number(nodes?.totalCount) > 0) performance.mark(NODES_MARK);
  return nodes;
}

const textOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export function SubscriptionProvider({ children }: { children: ReactNode }) {
  const [groupedNodes, setGroupedNodes] = useState<GroupedNodes | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const refreshNodes = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setGroupedNodes(received(await invoke<GroupedNodes>("get_nodes_grouped_by_country")));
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
      setGroupedNodes(received(await invoke<GroupedNodes>("get_nodes_grouped_by_country")));
    } catch (failure) {
      setError(textOf(failure));
    } finally {
      setLoading(false);
    }
  }, []);

  const latest = useRef(refreshNodes);
  latest.current = refreshNodes;
  useEffect(() => {
    void latest.current();
    return subscriptionEvents.subscribe(() => void latest.current());
  }, []);

  const hasNodes = groupedNodes !== null && Number(groupedNodes.totalCount) > 0;
  const value = useMemo(
    () => ({ groupedNodes, loading, error, refreshNodes, fetchSubscription, hasNodes }),
    [groupedNodes, loading, error, refreshNodes, fetchSubscription, hasNodes],
  );
  return <SubscriptionContext.Provider value={value}>{children}</SubscriptionContext.Provider>;
}

export function useSubscription(): SubscriptionValue {
  const value = useContext(SubscriptionContext);
  if (!value) throw new Error("useSubscription must be used within a SubscriptionProvider");
  return value;
}
