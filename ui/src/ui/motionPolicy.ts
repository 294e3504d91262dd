// Whether endless decorative motion runs: not where the shell paints the page without a GPU (it marks the root
// element before any script runs) and not under a reduced-motion preference, as the style sheet decides for its
// own endless animations. Functional motion (spinners, entrances) is not affected.
export const CPU_PAINTING_CLASS = "cpu-painting";

export function decorativeMotionAllowed(): boolean {
  if (document.documentElement.classList.contains(CPU_PAINTING_CLASS)) return false;
  return !(typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches);
}
