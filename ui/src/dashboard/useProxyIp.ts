// The proxy's public address: looked up shortly after a connection comes up (the core needs a moment to route),
// dropped when it goes down. A lookup that fails, or answers without an address, is tried again after a growing
// pause, a bounded number of times; each new connection starts over. Desktop and phone share it.
import { useEffect, useRef, useState } from "react";
import { clearRealIpCache, fetchProxyIp, type IpRecord } from "./connect";

const SETTLE_MS = 800;

/** The pauses before each lookup of one connection: the first after the core has settled, then growing. */
export const PROXY_IP_LOOKUP_DELAYS_MS: readonly number[] = [SETTLE_MS, 1000, 2000, 4000, 8000, 15000, 30000];

export function useProxyIp(
  connected: boolean,
  onRecord?: (record: IpRecord) => void,
  onFailure?: (failure: unknown) => void,
) {
  const [proxyIp, setProxyIp] = useState<IpRecord | null>(null);
  const handlers = useRef({ onRecord, onFailure });
  handlers.current = { onRecord, onFailure };

  useEffect(() => {
    if (!connected) {
      setProxyIp(null);
      return;
    }
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = (index: number) => {
      timer = setTimeout(() => {
        if (index === 0) clearRealIpCache();
        const answered = fetchProxyIp().then((record) => {
          if (!record?.ip) throw new Error("no address in the answer");
          return record;
        });
        answered.then(
          (record) => {
            if (!live) return;
            setProxyIp(record);
            handlers.current.onRecord?.(record);
          },
          (failure) => {
            if (!live) return;
            handlers.current.onFailure?.(failure);
            if (index + 1 < PROXY_IP_LOOKUP_DELAYS_MS.length) attempt(index + 1);
          },
        );
      }, PROXY_IP_LOOKUP_DELAYS_MS[index]);
    };
    attempt(0);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [connected]);

  return [proxyIp, setProxyIp] as const;
}
