// Escape closes what lies on top: each open dialog or panel registers its close, and the key reaches only the
// newest one (the gift-card dialog before the shop under it).
import { useEffect, useRef } from "react";

type Close = { current: () => void };

const open: Close[] = [];

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== "Escape" || event.defaultPrevented || open.length === 0) return;
  event.preventDefault();
  open[open.length - 1].current();
}

/** Calls `onEscape` when Escape is pressed while this is the newest active closer. */
export function useEscape(onEscape: () => void, active = true): void {
  const close = useRef(onEscape);
  close.current = onEscape;
  useEffect(() => {
    if (!active) return;
    if (open.length === 0) window.addEventListener("keydown", onKeyDown);
    open.push(close);
    return () => {
      const at = open.lastIndexOf(close);
      if (at >= 0) open.splice(at, 1);
      if (open.length === 0) window.removeEventListener("keydown", onKeyDown);
    };
  }, [active]);
}
