// What the page shows under the toast stack, read from the document: the controls a pointer can reach, the texts
// a reader sees, and whether anything is still moving there.
import type { Box } from "./toastPlacement";

// Rows that answer a click without being buttons (a country in the node list, an order) show the hand pointer.
const CONTROLS =
  'button, a[href], input, select, textarea, [role="button"], [role="tab"], [role="link"], [role="switch"], [tabindex]:not([tabindex="-1"]), .cursor-pointer';

const boxOf = (r: DOMRect): Box => ({ left: r.left, top: r.top, width: r.width, height: r.height });

const inWindow = (r: DOMRect) => r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;

const skipped = (el: Element, skip: readonly (Element | null)[]) => skip.some((s) => s?.contains(el));

// The element on top at a point, the toast stack and the other `skip` elements seen through.
function topAt(x: number, y: number, skip: readonly (Element | null)[]): Element | null {
  const px = Math.min(innerWidth - 1, Math.max(0, x));
  const py = Math.min(innerHeight - 1, Math.max(0, y));
  const first = document.elementFromPoint(px, py);
  if (!first || !skipped(first, skip)) return first;
  return (document.elementsFromPoint?.(px, py) ?? []).find((el) => !skipped(el, skip)) ?? null;
}

// Whether `el` is what a pointer at its centre meets (the stack aside).
function onTop(el: Element, r: DOMRect, skip: readonly (Element | null)[]): boolean {
  const top = topAt(r.left + r.width / 2, r.top + r.height / 2, skip);
  return !top || el.contains(top) || top.contains(el);
}

function shownControls(skip: readonly (Element | null)[]): [Element, DOMRect][] {
  const out: [Element, DOMRect][] = [];
  for (const el of document.querySelectorAll(CONTROLS)) {
    if (skipped(el, skip) || (el as HTMLButtonElement).disabled) continue;
    const r = el.getBoundingClientRect();
    if (inWindow(r)) out.push([el, r]);
  }
  return out;
}

/** The boxes of the controls a pointer can reach now: shown, and on top at their centre (`skip` seen through). */
export function reachableControls(...skip: (Element | null)[]): Box[] {
  return shownControls(skip)
    .filter(([el, r]) => onTop(el, r, skip))
    .map(([, r]) => boxOf(r));
}

/** Whether a control a pointer can reach lies under `box` (`skip` seen through). */
export function controlUnder(box: Box, ...skip: (Element | null)[]): boolean {
  const right = box.left + box.width;
  const bottom = box.top + box.height;
  return shownControls(skip).some(
    ([el, r]) => r.left < right && box.left < r.right && r.top < bottom && box.top < r.bottom && onTop(el, r, skip),
  );
}

/** The line boxes of the texts a reader sees now: shown, and on top where they stand (`skip` seen through). */
export function readableTexts(...skip: (Element | null)[]): Box[] {
  const out: Box[] = [];
  const seen = new Map<Element, boolean>();
  const range = document.createRange();
  if (typeof range.getClientRects !== "function") return out;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || !node.textContent?.trim() || skipped(el, skip)) continue;
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) {
      if (!inWindow(r)) continue;
      // One look per element: its lines are under the same layer.
      let visible = seen.get(el);
      if (visible === undefined) seen.set(el, (visible = onTop(el, r, skip)));
      if (visible) out.push(boxOf(r));
    }
  }
  return out;
}

/** Whether a text a reader sees lies under `box` (`skip` seen through). */
export function textUnder(box: Box, ...skip: (Element | null)[]): boolean {
  const right = box.left + box.width;
  const bottom = box.top + box.height;
  return readableTexts(...skip).some((t) => t.left < right && box.left < t.left + t.width && t.top < bottom && box.top < t.top + t.height);
}

/**
 * The page's animations that will end and are still running, outside `skip`: what moves under the stack now
 * stands elsewhere in a moment. Endless ones (spinners, decorations) never settle and are left out.
 */
export function movingAnimations(...skip: (Element | null)[]): Animation[] {
  if (typeof document.getAnimations !== "function") return [];
  return document.getAnimations().filter((a) => {
    if (a.playState !== "running" && !a.pending) return false;
    const effect = a.effect;
    if (!effect || effect.getTiming().iterations === Infinity) return false;
    const target = (effect as KeyframeEffect).target;
    return !(target && skipped(target, skip));
  });
}
