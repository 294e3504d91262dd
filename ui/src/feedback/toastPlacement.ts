// Where the toast stack stands and what it shows: the first place, from the top right of the window leftwards and
// then downwards, where the stack covers no control the user can reach and, among those, the fewest texts. Both
// layouts keep controls along their edges (the side menu, panel headers, the phone's tab bar), so no one fixed
// corner stays clear of them all.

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

type Size = { width: number; height: number };

/** Space kept between the stack and the window's edges and between it and a control. */
export const TOAST_MARGIN = 16;
const STEP = 24;
// Kept free around a control or a text, so that the stack never touches one.
const AROUND = 4;

const overlaps = (a: Box, b: Box) =>
  a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;

const grow = (boxes: Box[]) =>
  boxes.map((c) => ({ left: c.left - AROUND, top: c.top - AROUND, width: c.width + 2 * AROUND, height: c.height + 2 * AROUND }));

const countCovered = (box: Box, boxes: Box[]) => boxes.reduce((n, c) => n + (overlaps(box, c) ? 1 : 0), 0);

/** The first spot for a box of `size` in a window of `view` clear of every box in `controls` (with a margin), if any. */
export function firstClearSpot(size: Size, view: Size, controls: Box[], texts: Box[] = [], keep?: Spot): Spot | null {
  return scan(size, view, controls, texts, keep).clear;
}

/**
 * The spot for a stack of `size` in a window of `view`, clear of every box in `controls` (with a margin); where
 * no spot is clear (a tall stack over a crowded panel), the first of those that cover the fewest controls.
 */
export function clearSpot(size: Size, view: Size, controls: Box[], texts: Box[] = []): Spot {
  const { clear, best } = scan(size, view, controls, texts);
  return clear ?? best;
}

const fits = (spot: Spot, size: Size, view: Size) =>
  spot.left >= TOAST_MARGIN &&
  spot.top >= TOAST_MARGIN &&
  spot.left + size.width <= view.width - TOAST_MARGIN &&
  spot.top + size.height <= view.height - TOAST_MARGIN;

// `clear`: the first spot that covers no control and the fewest texts (`keep`, where the stack stands now, when it
// is as good: a stack that has a good place stays there); `best`: the first that covers the fewest controls.
function scan(size: Size, view: Size, controls: Box[], texts: Box[], keep?: Spot) {
  const corner: Spot = { top: TOAST_MARGIN, left: Math.max(TOAST_MARGIN, view.width - TOAST_MARGIN - size.width) };
  const grownControls = grow(controls);
  const grownTexts = grow(texts);
  const at = (spot: Spot) => ({ ...spot, ...size });
  let kept: { spot: Spot; texts: number } | null = null;
  if (keep && fits(keep, size, view) && countCovered(at(keep), grownControls) === 0) {
    kept = { spot: keep, texts: countCovered(at(keep), grownTexts) };
    if (kept.texts === 0) return { clear: keep, best: keep };
  }
  let clear: { spot: Spot; texts: number } | null = null;
  let best = corner;
  let fewest = Infinity;
  for (let top = TOAST_MARGIN; top + size.height <= view.height - TOAST_MARGIN; top += STEP) {
    for (let left = corner.left; left >= TOAST_MARGIN; left -= STEP) {
      const box = at({ top, left });
      const covered = countCovered(box, grownControls);
      if (covered === 0) {
        const underTexts = countCovered(box, grownTexts);
        if (!clear || underTexts < clear.texts) clear = { spot: { top, left }, texts: underTexts };
        if (underTexts === 0) break;
      } else if (covered < fewest) [best, fewest] = [{ top, left }, covered];
    }
    if (clear?.texts === 0) break;
  }
  if (kept && (!clear || kept.texts <= clear.texts)) clear = kept;
  return { clear: clear?.spot ?? null, best: clear?.spot ?? best };
}

/**
 * How a toast is drawn: "full" as it always is; where no full toast finds a clear spot, "line" (one compact line,
 * title and description side by side) and then "lines" (the same on at most two lines).
 */
export type ToastForm = "full" | "line" | "lines";

/** A toast's size in each form it can take; a compact form it cannot take whole is absent. */
export interface ToastSizes {
  full: Size;
  line?: Size;
  lines?: Size;
}

/** What the stack shows: the first `shown` toasts (the others wait, their timers not yet started) in one form. */
export interface StackPlan {
  form: ToastForm;
  shown: number;
  width: number;
  height: number;
  spot: Spot;
}

/** What else a plan heeds: the texts it should rather not cover, the toasts that already show, where it stands. */
export interface PlanOptions {
  texts?: Box[];
  /** The first toasts that show already: they keep showing, the plan only decides which of the others join them. */
  showing?: number;
  /** Where the stack stands now: kept while it is as good as any. */
  keep?: Spot;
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
 * they fit; else fewer at a time, the rest waiting their turn; else the same in the compact forms. The toasts that
 * show already keep showing while any form holds them clear (a window made smaller may leave room for fewer). Only
 * where no form of even one toast has a clear spot, all of them as they are, covering the fewest controls.
 */
export function planStack(sizes: ToastSizes[], view: Size, controls: Box[], options: PlanOptions = {}): StackPlan | null {
  if (sizes.length === 0) return null;
  const { texts = [], keep } = options;
  const showing = Math.min(Math.max(options.showing ?? 0, 1), sizes.length);
  const tryRange = (most: number, least: number): StackPlan | null => {
    for (const form of FORMS) {
      for (let shown = most; shown >= least; shown -= 1) {
        const size = stackOf(sizes, form, shown);
        if (!size) continue;
        const spot = firstClearSpot(size, view, controls, texts, keep);
        if (spot) return { form, shown, ...size, spot };
      }
    }
    return null;
  };
  const plan = tryRange(sizes.length, showing) ?? (showing > 1 ? tryRange(showing - 1, 1) : null);
  if (plan) return plan;
  const size = stackOf(sizes, "full", sizes.length)!;
  return { form: "full", shown: sizes.length, ...size, spot: clearSpot(size, view, controls, texts) };
}
