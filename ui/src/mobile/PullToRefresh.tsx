// A scroll box that refreshes its content when dragged down from the top.
import { useCallback, useEffect, useRef, useState, type ReactNode, type TouchEvent } from "react";
import { ArrowDown, Check, Loader2 } from "lucide-react";
import { cn } from "../ui/cn";
import { mapRange, useFollowedStyle, useFollowingValue } from "../ui/followValue";
import { DEFAULT_THRESHOLD, pullDistance, statusAfterMove, statusLabels, type PullStatus } from "./pullGesture";
import { useLanguage } from "../i18n/LanguageProvider";

export const SUCCESS_HOLD_MS = 500;

export interface PullToRefreshProps {
  children?: ReactNode;
  onRefresh: () => Promise<void>;
  threshold?: number;
  disabled?: boolean;
  className?: string;
  indicatorColor?: string;
}

export function PullToRefresh({
  children,
  onRefresh,
  threshold = DEFAULT_THRESHOLD,
  disabled = false,
  className,
  indicatorColor = "text-primary",
}: PullToRefreshProps) {
  const [status, setStatusState] = useState<PullStatus>("idle");
  const statusRef = useRef<PullStatus>("idle");
  const { t } = useLanguage();
  const setStatus = (next: PullStatus) => {
    statusRef.current = next;
    setStatusState(next);
  };
  const scrollRef = useRef<HTMLDivElement>(null);
  const atTop = useRef(true);
  const startY = useRef<number | null>(null);
  const mounted = useRef(true);

  const pull = useFollowingValue(0, { stiffness: 400, damping: 40 });
  const strip = useFollowedStyle(pull, (v) => ({ height: `${v}px` }));
  const indicator = useFollowedStyle(pull, (v) => ({
    opacity: mapRange([0, threshold * 0.3, threshold], [0, 0.5, 1])(v),
    scale: String(mapRange([0, threshold], [0.5, 1])(v)),
  }));
  const arrow = useFollowedStyle(pull, (v) => ({ rotate: `${mapRange([0, threshold], [0, 180])(v)}deg` }));

  useEffect(() => {
    mounted.current = true;
    const box = scrollRef.current;
    if (!box) return;
    const onScroll = () => {
      atTop.current = box.scrollTop <= 0;
    };
    box.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      mounted.current = false;
      box.removeEventListener("scroll", onScroll);
    };
  }, []);

  const busy = () => statusRef.current === "refreshing";

  const onTouchStart = useCallback(
    (e: TouchEvent<HTMLDivElement>) => {
      if (disabled || busy()) return;
      if (!atTop.current) return;
      startY.current = e.touches[0]?.clientY ?? null;
      if (startY.current !== null) setStatus("pulling");
    },
    [disabled],
  );

  const onTouchMove = useCallback(
    (e: TouchEvent<HTMLDivElement>) => {
      if (disabled || busy() || !atTop.current || startY.current === null) return;
      const current = statusRef.current;
      if (current !== "pulling" && current !== "ready") return;
      const y = e.touches[0]?.clientY;
      if (y === undefined) return;
      const d = y - startY.current;
      if (d <= 0) return;
      const value = pullDistance(d, threshold);
      pull.set(value);
      const next = statusAfterMove(current, value, threshold);
      if (next !== current) {
        setStatus(next);
        if (next === "ready") {
          try {
            navigator.vibrate?.(10);
          } catch {
            // No vibration on this device.
          }
        }
      }
    },
    [disabled, threshold, pull],
  );

  const onTouchEnd = useCallback(async () => {
    if (disabled || busy()) return;
    startY.current = null;
    if (statusRef.current !== "ready") {
      setStatus("idle");
      pull.set(0);
      return;
    }
    setStatus("refreshing");
    pull.set(threshold * 0.6);
    try {
      await onRefresh();
      if (!mounted.current) return;
      setStatus("success");
      await new Promise((resolve) => setTimeout(resolve, SUCCESS_HOLD_MS));
    } catch {
      // A failed refresh leaves the content as it was.
    }
    if (!mounted.current) return;
    setStatus("idle");
    pull.set(0);
  }, [disabled, threshold, onRefresh, pull]);

  return (
    <div className={cn("flex h-full flex-col overflow-hidden", className)} data-testid="pull-to-refresh" data-status={status}>
      <div
        ref={scrollRef}
        className="custom-scrollbar min-h-0 flex-1 overflow-y-auto"
        onTouchStart={onTouchStart}
        onTouchMove={onTouchMove}
        onTouchEnd={() => void onTouchEnd()}
        onTouchCancel={() => void onTouchEnd()}
      >
        <div ref={strip.ref} style={strip.style} className="relative flex items-center justify-center overflow-hidden">
          <div ref={indicator.ref} style={indicator.style} className="flex flex-col items-center gap-1">
            <div className="flex h-10 w-10 items-center justify-center rounded-full border border-white/10 bg-secondary/90 shadow-lg backdrop-blur">
              {status === "refreshing" ? (
                <Loader2 className={cn("h-5 w-5 animate-spin", indicatorColor)} />
              ) : status === "success" ? (
                <Check className="h-5 w-5 text-green-500" />
              ) : (
                <span ref={arrow.ref} style={arrow.style} className="flex">
                  <ArrowDown className={cn("h-5 w-5", indicatorColor)} />
                </span>
              )}
            </div>
            {statusLabels[status] && (
              <span className="text-[11px] text-muted-foreground" data-testid="pull-label">
                {t(statusLabels[status])}
              </span>
            )}
          </div>
        </div>
        {children}
      </div>
    </div>
  );
}
