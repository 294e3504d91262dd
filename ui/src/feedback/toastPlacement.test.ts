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

  it.each([
    // A title across the top, where the stack would stand first: it steps down below the title.
    ["a text at the first clear spot: below it", [{ left: 0, top: 20, width: 890, height: 30 }], 64],
    // Texts everywhere but one row: there.
    ["texts but one free row: that row", [0, 1, 2, 3, 5, 6].map((row) => ({ left: 0, top: row * 100, width: 890, height: 90 })), 400],
  ])("%s", (_case, texts, top) => {
    const spot = clearSpot(size, view, [sideMenu], texts);
    expect(covers(spot, sideMenu)).toBe(false);
    expect(texts.filter((t) => covers(spot, t))).toEqual([]);
    // The first such row from the top, in steps of the scan.
    expect(spot.top).toBeGreaterThanOrEqual(top);
    expect(spot.top).toBeLessThan(top + 24);
  });

  it("where every clear spot covers a text, the first that covers the fewest", () => {
    // Two lines of text across the window, 60 px apart: the stack, 80 high, always covers one of them.
    const lines = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((row) => ({ left: 0, top: 40 + row * 60, width: 890, height: 14 }));
    const spot = clearSpot(size, view, [sideMenu], lines);
    expect(covers(spot, sideMenu)).toBe(false);
    expect(lines.filter((t) => covers(spot, t))).toHaveLength(1);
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

  it("keeps the stack where it stands while that is as good as any, and moves it where it covers fewer texts", () => {
    const stands = { top: 300, left: 200 };
    // Clear of the menu and of texts: it stays, though the top right corner is clear too.
    expect(planStack([toast()], view, [sideMenu], { keep: stands })!.spot).toEqual(stands);
    // A text under it: it moves to the first place that covers none.
    const under = { left: 250, top: 320, width: 100, height: 20 };
    expect(planStack([toast()], view, [sideMenu], { keep: stands, texts: [under] })!.spot).toEqual(clearSpot({ width: 384, height: 120 }, view, [sideMenu], [under]));
    // A control there: it moves too.
    const control = { left: 250, top: 320, width: 100, height: 20 };
    expect(planStack([toast()], view, [sideMenu, control], { keep: stands })!.spot).not.toEqual(stands);
  });

  it.each([
    ["room for one full toast: with two showing, all go compact rather than one that shows be taken back", crowded(180), 2, "line", 3],
    ["room for one compact line: only then is one of them taken back", crowded(100), 2, "line", 1],
    ["room for all: the one waiting joins them", crowded(400), 2, "full", 3],
  ])("%s", (_case, controls, showing, form, shown) => {
    const plan = planStack([toast(), toast(), toast()], shopView, controls, { showing })!;
    expect([plan.form, plan.shown]).toEqual([form, shown]);
    expect(clear(plan, controls)).toBe(true);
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
