// Whether the window is at least a given width, following resizes and zoom changes as a `min-width` media
// query does: for parts that are only shown at a width, so that they are not built while hidden.
import { useEffect, useState } from "react";

function atLeast(min: number): boolean {
  return typeof window !== "undefined" && window.innerWidth >= min;
}

/** True while the window is at least `min` CSS pixels wide. */
export function useWidthAtLeast(min: number): boolean {
  const [wide, setWide] = useState(() => atLeast(min));
  useEffect(() => {
    const media = typeof window.matchMedia === "function" ? window.matchMedia(`(min-width: ${min}px)`) : null;
    const update = () => setWide(atLeast(min));
    media?.addEventListener("change", update);
    window.addEventListener("resize", update);
    update();
    return () => {
      media?.removeEventListener("change", update);
      window.removeEventListener("resize", update);
    };
  }, [min]);
  return wide;
}
