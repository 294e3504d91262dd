import { describe, expect, it } from "vitest";
import { clearSpot, planStack, TOAST_MARGIN, type Box, type ToastSizes } from "./toastPlacement";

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

describe("planStack", () => {
  // A crowded panel (the desktop shop at its smallest scale, in the page's own pixels): controls everywhere but a
  // free strip along the bottom, `high` tall and `wide` wide from the left.
  const shopView = { width: 1100, height: 720 };
  const crowded = (high: number, wide = 1100): Box[] => [
    { left: 0, top: 0, width: 1100, height: 720 - high },
    ...(wide < 1100 ? [{ left: wide, top: 720 - high, width: 1100 - wide, height: high }] : []),
  ];
  // A toast at the text floor: 120 px high when full; 46 px on one compact line, 80 px on two at a narrower width.
  const toast = (line = 600): ToastSizes => ({
    full: { width: 384, height: 120 },
    line: line <= shopView.width - 2 * TOAST_MARGIN ? { width: line, height: 46 } : undefined,
    lines: { width: Math.ceil(line * 0.6), height: 80 },
  });
  type Placed = { spot: { top: number; left: number }; width: number; height: number };
  const inside = (plan: Placed, where: { width: number; height: number }) =>
    plan.spot.left >= 0 && plan.spot.top >= 0 && plan.spot.left + plan.width <= where.width && plan.spot.top + plan.height <= where.height;
  const clear = (plan: Placed, controls: Box[]) =>
    controls.every(
      (c) =>
        !(plan.spot.left < c.left + c.width && c.left < plan.spot.left + plan.width && plan.spot.top < c.top + c.height && c.top < plan.spot.top + plan.height),
    );

  it.each([
    ["room for all: all of them, full", view, [sideMenu], [toast(), toast(), toast()], "full", 3],
    ["room for two of three: two full, the third waits", { width: 1000, height: 320 }, [sideMenu], [toast(), toast(), toast()], "full", 2],
    ["room for one full toast: one, the others wait", shopView, crowded(180), [toast(), toast(), toast()], "full", 1],
    ["no room for a full toast: compact lines, as many as fit", shopView, crowded(140), [toast(), toast(), toast()], "line", 2],
    ["a strip one line high: one compact line", shopView, crowded(100), [toast(), toast(), toast()], "line", 1],
    ["one line too wide for the strip: two lines", shopView, crowded(120, 600), [toast(800)], "lines", 1],
    ["one line wider than the window: two lines", shopView, crowded(120), [toast(1200)], "lines", 1],
  ])("%s", (_case, where, controls, sizes, form, shown) => {
    const plan = planStack(sizes, where, controls)!;
    expect([plan.form, plan.shown]).toEqual([form, shown]);
    expect(clear(plan, controls)).toBe(true);
    expect(inside(plan, where)).toBe(true);
  });

  it("where it has room keeps the stack as it always was", () => {
    const size = { width: 384, height: 248 };
    expect(planStack([toast(), toast()], view, [sideMenu, headerButtons])).toEqual({
      form: "full",
      shown: 2,
      ...size,
      spot: clearSpot(size, view, [sideMenu, headerButtons]),
    });
  });

  it("with no clear spot for any form shows them all, full, where they cover the fewest controls", () => {
    const size = { width: 384, height: 248 };
    const everywhere = crowded(0);
    expect(planStack([toast(), toast()], shopView, everywhere)).toEqual({ form: "full", shown: 2, ...size, spot: clearSpot(size, shopView, everywhere) });
    expect(planStack([], shopView, everywhere)).toBeNull();
  });
});
