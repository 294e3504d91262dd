// The connection timer: whole seconds since the connection came up, 0 while it is not up.
import { useEffect, useState } from "react";

/** Counts once a second while `connected`; only the component that calls it renders again each second. */
export function useConnectionTime(connected: boolean): number {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (!connected) {
      setSeconds(0);
      return;
    }
    const timer = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [connected]);
  return seconds;
}
