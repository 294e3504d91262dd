// The connection timer: whole seconds since the connection came up, 0 while it is not up.
import { useEffect, useState, type RefObject } from "react";
import { formatConnectionTime } from "./connect";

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

/**
 * The same count written as "HH:MM:SS" straight into `element`'s text while it is mounted, from "00:00:00": a
 * tick changes one text node and renders nothing (a render each second also wakes React's scheduler, whose
 * message port costs the web engine a round trip to another process).
 */
export function useConnectionClockText(element: RefObject<HTMLElement | null>): string {
  useEffect(() => {
    let seconds = 0;
    const timer = setInterval(() => {
      seconds += 1;
      const text = element.current?.firstChild;
      if (text) text.nodeValue = formatConnectionTime(seconds);
    }, 1000);
    return () => clearInterval(timer);
  }, [element]);
  return formatConnectionTime(0);
}
