// Where the toast stack stands: the first place, from the top right of the window leftwards and then downwards,
// where the stack covers no control the user can reach. Both layouts keep controls along their edges (the
// side menu, panel headers, the phone's tab bar), so no one fixed corner stays clear of them all.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Spot {
  top: number;
  left: number;
}

/** Space kept between the stack and the window's edges and between it and a control. */
export const TOAST_MARGIN = 16;
const STEP = 24;

const CONTROLS =
  'button, a[href], input, select, textarea, [role="button"], [role="tab"], [role="link"], [role="switch"], [tabindex]:not([tabindex="-1"])';

const overlaps = (a: Box, b: Box) =>
  a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;

/**
 * The spot for a stack of `size` in a window of `view`, clear of every box in `controls` (with a margin); where
 * no spot is clear (a tall stack over a crowded panel), the first of those that cover the fewest controls.
 */
export function clearSpot(size: { width: number; height: number }, view: { width: number; height: number }, controls: Box[]): Spot {
  const corner: Spot = { top: TOAST_MARGIN, left: Math.max(TOAST_MARGIN, view.width - TOAST_MARGIN - size.width) };
  const grown = controls.map((c) => ({ left: c.left - 4, top: c.top - 4, width: c.width + 8, height: c.height + 8 }));
  let best = corner;
  let fewest = Infinity;
  for (let top = TOAST_MARGIN; top + size.height <= view.height - TOAST_MARGIN; top += STEP) {
    for (let left = corner.left; left >= TOAST_MARGIN; left -= STEP) {
      const box = { left, top, width: size.width, height: size.height };
      const covered = grown.reduce((n, c) => n + (overlaps(box, c) ? 1 : 0), 0);
      if (covered === 0) return { top, left };
      if (covered < fewest) [best, fewest] = [{ top, left }, covered];
    }
  }
  return best;
}

/** The boxes of the controls a pointer can reach now: shown, and on top at their centre (the stack aside). */
export function reachableControls(stack: Element | null): Box[] {
  const out: Box[] = [];
  for (const el of document.querySelectorAll(CONTROLS)) {
    if (stack?.contains(el) || (el as HTMLButtonElement).disabled) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth) continue;
    const x = Math.min(innerWidth - 1, Math.max(0, r.left + r.width / 2));
    const y = Math.min(innerHeight - 1, Math.max(0, r.top + r.height / 2));
    const top = document.elementFromPoint(x, y);
    if (top && !el.contains(top) && !top.contains(el) && !stack?.contains(top)) continue;
    out.push({ left: r.left, top: r.top, width: r.width, height: r.height });
  }
  return out;
}
