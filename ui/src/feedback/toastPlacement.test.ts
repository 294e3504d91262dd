import { describe, expect, it } from "vitest";
import { clearSpot, TOAST_MARGIN, type Box } from "./toastPlacement";

const view = { width: 1000, height: 700 };
const size = { width: 384, height: 80 };
// The desktop's side menu down the right edge and a panel header's buttons along its top.
const sideMenu: Box = { left: 900, top: 40, width: 100, height: 400 };
const headerButtons: Box = { left: 600, top: 40, width: 280, height: 40 };

const covers = (spot: { top: number; left: number }, box: Box) =>
  spot.left < box.left + box.width && box.left < spot.left + size.width && spot.top < box.top + box.height && box.top < spot.top + size.height;

describe("clearSpot", () => {
  it.each([
    ["nothing to avoid: the top right corner", [], { top: TOAST_MARGIN, left: 1000 - TOAST_MARGIN - 384 }],
    ["a side menu on the right: left of it", [sideMenu], undefined],
    ["the menu and a header's buttons: clear of both", [sideMenu, headerButtons], undefined],
  ])("%s", (_case, controls, wanted) => {
    const spot = clearSpot(size, view, controls);
    if (wanted) expect(spot).toEqual(wanted);
    for (const control of controls) expect(covers(spot, control)).toBe(false);
    expect(spot.left).toBeGreaterThanOrEqual(TOAST_MARGIN);
    expect(spot.top + size.height).toBeLessThanOrEqual(view.height - TOAST_MARGIN);
  });

  it("covers as few controls as it can when no place is clear", () => {
    expect(clearSpot(size, view, [{ left: 0, top: 0, width: 1000, height: 700 }])).toEqual({ top: TOAST_MARGIN, left: 600 });
    // A full row of small buttons along the top and a large control below: one control covered, not several.
    const row = Array.from({ length: 10 }, (_, i) => ({ left: i * 100, top: 0, width: 90, height: 60 }));
    const spot = clearSpot(size, view, [...row, { left: 0, top: 60, width: 1000, height: 640 }]);
    expect([...row, { left: 0, top: 60, width: 1000, height: 640 }].filter((c) => covers(spot, c))).toHaveLength(1);
  });
});
