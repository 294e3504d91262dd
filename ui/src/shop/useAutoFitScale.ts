// Shrinks content to fit its box: container height over content height, clamped, recomputed on resize.
import { useLayoutEffect, useRef, useState } from "react";

export function fitScale(containerHeight: number, contentHeight: number, minScale: number, maxScale: number): number {
  if (containerHeight === 0 || contentHeight === 0) return 1;
  return Math.min(maxScale, Math.max(minScale, containerHeight / contentHeight));
}

export function useAutoFitScale({ minScale = 0.75, maxScale = 1 }: { minScale?: number; maxScale?: number } = {}) {
  const containerRef = useRef<HTMLDivElement | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const [scale, setScale] = useState(1);

  useLayoutEffect(() => {
    const measure = () => {
      const container = containerRef.current;
      const content = contentRef.current;
      if (!container || !content) return;
      const next = fitScale(container.clientHeight, content.scrollHeight, minScale, maxScale);
      setScale((current) => (Math.abs(next - current) >= 0.01 ? next : current));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    if (containerRef.current) observer.observe(containerRef.current);
    if (contentRef.current) observer.observe(contentRef.current);
    return () => observer.disconnect();
  }, [minScale, maxScale]);

  return { containerRef, contentRef, scale };
}
