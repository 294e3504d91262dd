// The shop's plan list: loaded from the back end (or the page's short-lived cache) and kept current by the back
// end's cache updates.
import { useCallback, useEffect, useState } from "react";
import { invoke, listen } from "../bridge";
import { readPlansCache, shownPlans, writePlansCache, type Plan } from "./plans";

/** `onError` should keep its identity: a new one reloads nothing but makes a new `loadPlans`. */
export function usePlans(useCache: boolean, onError: (failure: unknown) => void) {
  const [plans, setPlans] = useState<Plan[]>([]);
  const [loading, setLoading] = useState(true);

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
        onError(failure);
      } finally {
        setLoading(false);
      }
    },
    [useCache, onError],
  );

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

  return { plans, loading, loadPlans };
}
