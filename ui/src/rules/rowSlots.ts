// Which rendered element shows which row while a virtual list of fixed-height rows scrolls: elements are reused,
// not remounted.
//
// The window always holds as many rows as can show at once plus the overscan on either side (fewer only at the
// list's ends), and a row's element is keyed by its slot, its index modulo that length, so a scroll hands the
// element of a row that left the window to the row that came in and only its texts change. Moving an element in the
// document rebuilds its boxes, which costs as much as mounting it, so while the list scrolls the elements keep the
// document order they had when it started; once it rests they go back to reading order (keyboard focus and
// assistive technology follow the document).
import type { Range } from "@tanstack/react-virtual";

// Rows that can show at once in a viewport of that height, the first and last cut.
const rowsInView = (viewport: number, rowSize: number) => Math.ceil(viewport / rowSize) + 1;

export const slotCount = (viewport: number, rowSize: number, overscan: number) =>
  rowsInView(viewport, rowSize) + 2 * overscan;

// The rows to render: the visible ones and the overscan, the window's end held at its longest.
export function steadyWindow(range: Range, viewport: number, rowSize: number): number[] {
  const first = Math.max(0, range.startIndex - range.overscan);
  const lastShown = Math.max(range.endIndex, range.startIndex + rowsInView(viewport, rowSize) - 1);
  const last = Math.min(range.count - 1, lastShown + range.overscan);
  const indexes: number[] = [];
  for (let i = first; i <= last; i++) indexes.push(i);
  return indexes;
}

export const slotKey = (index: number, slots: number) => index % slots;

// `rows`, the contiguous window in index order, in the elements' document order while the list scrolls; `anchor`
// is the first index of the window when the scroll started.
export function scrollingOrder<T extends { index: number }>(rows: readonly T[], anchor: number, slots: number): T[] {
  const from = slotKey(anchor, slots);
  const place = (row: T) => (slotKey(row.index, slots) - from + slots) % slots;
  return [...rows].sort((a, b) => place(a) - place(b));
}
