// The running core's routing mode: read once on mount, changed one request at a time.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, platform } from "../bridge";

export type ProxyMode = "rule" | "global" | "direct";

/** Each mode with the dictionary keys of its name and description. */
export const proxyModes: readonly { value: ProxyMode; label: string; description: string }[] = [
  { value: "rule", label: "mode_rule", description: "mode_rule_desc" },
  { value: "global", label: "mode_global", description: "mode_global_desc" },
  { value: "direct", label: "mode_direct", description: "mode_direct_desc" },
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
