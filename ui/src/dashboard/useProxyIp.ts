// The proxy's public address: looked up shortly after a connection comes up (the core needs a moment to route),
// dropped when it goes down. Desktop and phone share it.
import { useEffect, useRef, useState } from "react";
import { clearRealIpCache, fetchProxyIp, type IpRecord } from "./connect";

const SETTLE_MS = 800;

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
    const lookup = setTimeout(() => {
      clearRealIpCache();
      fetchProxyIp().then(
        (record) => {
          if (!live) return;
          setProxyIp(record);
          handlers.current.onRecord?.(record);
        },
        (failure) => handlers.current.onFailure?.(failure),
      );
    }, SETTLE_MS);
    return () => {
      live = false;
      clearTimeout(lookup);
    };
  }, [connected]);

  return [proxyIp, setProxyIp] as const;
}
