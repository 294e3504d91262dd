// The connection timer: whole seconds since the connection came up, 0 while it is not up.
import { useEffect, useState, type RefObject } from "react";
import { formatConnectionTime } from "./connect";
import { useWindowVisibility } from "./useWindowVisibility";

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
 * message port costs the web engine a round trip to another process). While the window is hidden it does not
 * tick; shown again, it reads the time gone by from the clock and goes on from there.
 */
export function useConnectionClockText(element: RefObject<HTMLElement | null>): string {
  const { isVisible } = useWindowVisibility();
  const [startedAt] = useState(() => performance.now());
  useEffect(() => {
    if (!isVisible) return;
    const write = () => {
      const text = element.current?.firstChild;
      if (text) text.nodeValue = formatConnectionTime(Math.floor((performance.now() - startedAt) / 1000));
    };
    write();
    // Each tick is set for the next whole second since the start, so the count neither drifts nor skips.
    let timer: ReturnType<typeof setTimeout>;
    const tick = () => {
      write();
      timer = setTimeout(tick, 1000 - ((performance.now() - startedAt) % 1000));
    };
    timer = setTimeout(tick, 1000 - ((performance.now() - startedAt) % 1000));
    return () => clearTimeout(timer);
  }, [element, isVisible, startedAt]);
  return formatConnectionTime(0);
}
