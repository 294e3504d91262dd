// A short label in a narrow box: its font shrinks (to `minScale` of the box's size at most) until its longest
// word fits, so long German and Russian words stay whole; only a word still too wide then breaks.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { cn } from "./cn";

const STEP = 0.05;

export function FitText({ children, className, minScale = 0.7 }: { children: ReactNode; className?: string; minScale?: number }) {
  const ref = useRef<HTMLSpanElement>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // Sizes are set on the element itself, relative to the box's own font size.
    const fit = () => {
      const overflows = () => el.scrollWidth > el.clientWidth + 0.5;
      el.style.overflowWrap = "normal";
      let scale = 1;
      el.style.fontSize = "1em";
      while (overflows() && scale - STEP >= minScale - 1e-9) {
        scale -= STEP;
        el.style.fontSize = `${scale}em`;
      }
      el.dataset.scale = scale.toFixed(2);
      el.style.overflowWrap = overflows() ? "anywhere" : "normal";
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      fit();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [children, minScale]);

  return (
    <span ref={ref} data-testid="fit-text" className={cn("block min-w-0 max-w-full", className)}>
      {children}
    </span>
  );
}
