// What an account panel shows from the panel API: asked when the panel opens and on refresh, kept as it was when
// a request fails (the failure is kept for the panel to say), never set after the panel has closed, and replaced
// by the back end's cache updates of `cacheKey`.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../bridge";
import { CACHE_UPDATED, type CacheUpdate } from "./types";

export function usePanelData<T>(fetch: () => Promise<T>, apply: (value: T) => void, cacheKey?: string) {
  const [loading, setLoading] = useState(true);
  // The last load's failure as it came; mapped to the page's language where it is shown.
  const [failure, setFailure] = useState<unknown>(null);
  const live = useRef(true);
  const source = useRef({ fetch, apply });
  source.current = { fetch, apply };

  const load = useCallback(async () => {
    setLoading(true);
    setFailure(null);
    try {
      const value = await source.current.fetch();
      if (live.current) source.current.apply(value);
    } catch (failed) {
      if (live.current) setFailure(failed ?? "");
    } finally {
      if (live.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void load();
    const unlisten = cacheKey
      ? listen<CacheUpdate>(CACHE_UPDATED, (e) => {
          if (e.payload?.key !== cacheKey) return;
          source.current.apply(e.payload.data as T);
          setFailure(null);
          setLoading(false);
        })
      : null;
    return () => {
      live.current = false;
      unlisten?.();
    };
  }, [load, cacheKey]);

  return { loading, load, live, failure };
}
