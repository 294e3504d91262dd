// Where the toast stack stands and what it shows: the first place, from the top right of the window leftwards and
// then downwards, where the stack covers no control the user can reach. Both layouts keep controls along their
// edges (the side menu, panel headers, the phone's tab bar), so no one fixed corner stays clear of them all.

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

// Rows that answer a click without being buttons (a country in the node list, an order) show the hand pointer.
const CONTROLS =
  'button, a[href], input, select, textarea, [role="button"], [role="tab"], [role="link"], [role="switch"], [tabindex]:not([tabindex="-1"]), .cursor-pointer';

const overlaps = (a: Box, b: Box) =>
  a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;

/** The first spot for a box of `size` in a window of `view` clear of every box in `controls` (with a margin), if any. */
export function firstClearSpot(size: { width: number; height: number }, view: { width: number; height: number }, controls: Box[]): Spot | null {
  return scan(size, view, controls).clear;
}

/**
 * The spot for a stack of `size` in a window of `view`, clear of every box in `controls` (with a margin); where
 * no spot is clear (a tall stack over a crowded panel), the first of those that cover the fewest controls.
 */
export function clearSpot(size: { width: number; height: number }, view: { width: number; height: number }, controls: Box[]): Spot {
  const { clear, best } = scan(size, view, controls);
  return clear ?? best;
}

function scan(size: { width: number; height: number }, view: { width: number; height: number }, controls: Box[]) {
  const corner: Spot = { top: TOAST_MARGIN, left: Math.max(TOAST_MARGIN, view.width - TOAST_MARGIN - size.width) };
  const grown = controls.map((c) => ({ left: c.left - 4, top: c.top - 4, width: c.width + 8, height: c.height + 8 }));
  let best = corner;
  let fewest = Infinity;
  for (let top = TOAST_MARGIN; top + size.height <= view.height - TOAST_MARGIN; top += STEP) {
    for (let left = corner.left; left >= TOAST_MARGIN; left -= STEP) {
      const box = { left, top, width: size.width, height: size.height };
      const covered = grown.reduce((n, c) => n + (overlaps(box, c) ? 1 : 0), 0);
      if (covered === 0) return { clear: { top, left }, best: { top, left } };
      if (covered < fewest) [best, fewest] = [{ top, left }, covered];
    }
  }
  return { clear: null, best };
}

/**
 * How a toast is drawn: "full" as it always is; where no full toast finds a clear spot, "line" (one compact line,
 * title and description side by side) and then "lines" (the same on at most two lines).
 */
export type ToastForm = "full" | "line" | "lines";

/** A toast's size in each form it can take; a compact form it cannot take whole is absent. */
export interface ToastSizes {
  full: { width: number; height: number };
  line?: { width: number; height: number };
  lines?: { width: number; height: number };
}

/** What the stack shows: the first `shown` toasts (the others wait, their timers not yet started) in one form. */
export interface StackPlan {
  form: ToastForm;
  shown: number;
  width: number;
  height: number;
  spot: Spot;
}

/** Space between two toasts of the stack. */
export const TOAST_GAP = 8;
const FORMS: ToastForm[] = ["full", "line", "lines"];

function stackOf(sizes: ToastSizes[], form: ToastForm, shown: number) {
  const boxes = sizes.slice(0, shown).map((s) => s[form]);
  if (boxes.some((b) => !b)) return null;
  const width = Math.max(...boxes.map((b) => b!.width));
  const height = boxes.reduce((sum, b) => sum + b!.height, 0) + TOAST_GAP * (shown - 1);
  return { width, height };
}

/**
 * What the stack of toasts (oldest first) shows and where, covering no control: all of them as they are where
 * they fit; else fewer at a time, the rest waiting their turn; else the same in the compact forms. Only where no
 * form of even one toast has a clear spot, all of them as they are, covering the fewest controls.
 */
export function planStack(sizes: ToastSizes[], view: { width: number; height: number }, controls: Box[]): StackPlan | null {
  if (sizes.length === 0) return null;
  for (const form of FORMS) {
    for (let shown = sizes.length; shown >= 1; shown -= 1) {
      const size = stackOf(sizes, form, shown);
      if (!size) continue;
      const spot = firstClearSpot(size, view, controls);
      if (spot) return { form, shown, ...size, spot };
    }
  }
  const size = stackOf(sizes, "full", sizes.length)!;
  return { form: "full", shown: sizes.length, ...size, spot: clearSpot(size, view, controls) };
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
