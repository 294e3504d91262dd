// The running core's routing mode: read once on mount, changed one request at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, platform } from "../bridge";

export type ProxyMode = "rule" | "global" | "direct";

export const proxyModes: readonly { value: ProxyMode; label: string; description: string }[] = [
  { value: "rule", label: "规则模式", description: "根据规则分流" },
  { value: "global", label: "全局代理", description: "所有流量走代理" },
  { value: "direct", label: "直连模式", description: "不使用代理" },
];

const known = (value: unknown): value is ProxyMode => value === "rule" || value === "global" || value === "direct";

function platformName(): string {
  try {
    return platform();
  } catch {
    return "";
  }
}

export function useProxyMode() {
  const [mode, setModeState] = useState<ProxyMode>("rule");
  const [switching, setSwitching] = useState(false);
  const current = useRef({ mode, switching });
  current.current = { mode, switching };

  const refresh = useCallback(async () => {
    try {
      const reply = await invoke<unknown>("get_proxy_mode");
      if (known(reply)) setModeState(reply);
    } catch {
      // The last good mode stays on screen.
    }
  }, []);

  const setMode = useCallback(async (value: ProxyMode) => {
    if (value === current.current.mode || current.current.switching) return;
    current.current.switching = true;
    setSwitching(true);
    try {
      if (platformName() === "android") {
        await invoke("set_proxy_mode_android", { mode: value });
        const reply = await invoke<{ success?: boolean; message?: string } | null>("plugin:vpn|reloadConfig");
        if (reply && reply.success === false) throw new Error(reply.message || "reloadConfig failed");
      } else {
        await invoke("set_proxy_mode", { mode: value });
      }
      setModeState(value);
    } finally {
      current.current.switching = false;
      setSwitching(false);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  return { mode, switching, setMode, refresh, modes: proxyModes };
}
