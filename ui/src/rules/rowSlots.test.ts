import { describe, expect, it } from "vitest";
import { scrollingOrder, slotCount, slotKey, steadyWindow } from "./rowSlots";

const windowOf = (first: number, count: number) => Array.from({ length: count }, (_, i) => ({ index: first + i }));

describe("steadyWindow", () => {
  // A 100-pixel viewport of 36-pixel rows shows up to 4 rows at once; overscan 2 makes a window of 8.
  it.each([
    // [first and last visible row, rows in the list, expected first and last rendered row]
    [[10, 12], 100, [8, 15]],
    [[10, 13], 100, [8, 15]],
    [[0, 2], 100, [0, 5]],
    [[1, 3], 100, [0, 6]],
    [[96, 99], 100, [94, 99]],
    [[0, 1], 2, [0, 1]],
  ] as const)("visible %j of %i rows", ([startIndex, endIndex], count, [first, last]) => {
    const rows = steadyWindow({ startIndex, endIndex, overscan: 2, count }, 100, 36);
    expect(rows).toEqual(Array.from({ length: last - first + 1 }, (_, i) => first + i));
    expect(rows.length).toBeLessThanOrEqual(slotCount(100, 36, 2));
  });
});

describe("scrollingOrder", () => {
  it.each([
    // [first index rendered, rows, slots, anchor, expected document order of the indices]
    [0, 4, 4, 0, [0, 1, 2, 3]],
    [6, 4, 4, 6, [6, 7, 8, 9]],
    [7, 4, 4, 6, [10, 7, 8, 9]],
    [9, 4, 4, 6, [10, 11, 12, 9]],
    [3, 4, 4, 6, [6, 3, 4, 5]],
    // A window shorter than the slots, at the list's top and growing as it scrolls from there.
    [0, 3, 5, 0, [0, 1, 2]],
    [0, 5, 5, 0, [0, 1, 2, 3, 4]],
    [2, 5, 5, 0, [5, 6, 2, 3, 4]],
    [0, 0, 5, 5, []],
  ] as const)("a window from %i of %i rows in %i slots, scrolled from %i", (first, count, slots, anchor, order) => {
    const ordered = scrollingOrder(windowOf(first, count), anchor, slots).map((row) => row.index);
    expect(ordered).toEqual(order);
    // Keys unique, and in the slots' order running on from the anchor's: no element changes place among the others.
    const places = ordered.map((index) => (slotKey(index, slots) - slotKey(anchor, slots) + slots) % slots);
    expect(new Set(places).size).toBe(count);
    expect([...places].sort((a, b) => a - b)).toEqual(places);
  });
});
