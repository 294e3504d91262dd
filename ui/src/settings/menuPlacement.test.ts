import { describe, expect, it } from "vitest";
import { menuPlacement } from "./menuPlacement";

describe("menuPlacement", () => {
  const area = { top: 100, bottom: 700 };
  it.each([
    ["fits below", { top: 200, bottom: 260 }, 300, { side: "below", maxHeight: 432 }],
    ["no room below, more above", { top: 600, bottom: 660 }, 300, { side: "above", maxHeight: 492 }],
    ["too tall for either side, below has more", { top: 150, bottom: 210 }, 900, { side: "below", maxHeight: 482 }],
    ["too tall for either side, above has more", { top: 500, bottom: 560 }, 900, { side: "above", maxHeight: 392 }],
    ["row partly scrolled out below", { top: 680, bottom: 740 }, 100, { side: "above", maxHeight: 572 }],
  ] as const)("%s", (_, row, height, expected) => {
    expect(menuPlacement(row, area, height)).toEqual(expected);
  });
});
