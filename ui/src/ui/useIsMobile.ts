import { useEffect, useState } from "react";

const QUERY = "(max-width: 767px)";

function narrow(): boolean {
  return typeof window !== "undefined" && window.innerWidth < 768;
}

/** True while the window is narrower than 768 px. */
export function useIsMobile(): boolean {
  const [mobile, setMobile] = useState(narrow);
  useEffect(() => {
    const media = typeof window.matchMedia === "function" ? window.matchMedia(QUERY) : null;
    const onMedia = (e: MediaQueryListEvent) => setMobile(e.matches);
    const onResize = () => setMobile(narrow());
    media?.addEventListener("change", onMedia);
    window.addEventListener("resize", onResize);
    return () => {
      media?.removeEventListener("change", onMedia);
      window.removeEventListener("resize", onResize);
    };
  }, []);
  return mobile;
}
