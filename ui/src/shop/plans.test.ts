import { afterEach, describe, expect, it } from "vitest";
import {
  PLANS_CACHE_KEY,
  applyDiscount,
  availablePeriods,
  cardPeriod,
  countPlans,
  parsePlanContent,
  plansOfType,
  readPlansCache,
  writePlansCache,
  type Plan,
} from "./plans";

function plan(id: number, prices: Partial<Plan> = {}): Plan {
  return { id, name: `P${id}`, show: true, content: null, transfer_enable: 100, ...prices };
}

describe("plan types and periods", () => {
  const onlyOnce = plan(1, { onetime_price: 900 });
  const both = plan(2, { month_price: 1000, year_price: 9000, onetime_price: 500 });
  const quarterYear = plan(3, { quarter_price: 2500, year_price: 9000 });

  it("lists periodic prices in table order and the one-time price alone", () => {
    expect(availablePeriods(both, "periodic")).toEqual(["month_price", "year_price"]);
    expect(availablePeriods(both, "onetime")).toEqual(["onetime_price"]);
    expect(availablePeriods(onlyOnce, "periodic")).toEqual([]);
    expect(availablePeriods(quarterYear, "onetime")).toEqual([]);
  });

  it("files a plan under each type it is sold as and counts it in both", () => {
    const list = [onlyOnce, both, quarterYear];
    expect(plansOfType(list, "periodic").map((p) => p.id)).toEqual([2, 3]);
    expect(plansOfType(list, "onetime").map((p) => p.id)).toEqual([1, 2]);
    expect(countPlans(list)).toEqual({ periodic: 2, onetime: 2 });
  });

  it("shows on a card the chosen period when sold, else the plan's first", () => {
    expect(cardPeriod(quarterYear, "periodic", "month_price")).toEqual({ period: "quarter_price", price: 2500 });
    expect(cardPeriod(both, "periodic", "year_price")).toEqual({ period: "year_price", price: 9000 });
    expect(cardPeriod(onlyOnce, "periodic", "month_price")).toEqual({ period: "month_price", price: null });
  });
});

describe("parsePlanContent", () => {
  it.each([
    [null, { type: "text", features: [] }],
    ["   ", { type: "text", features: [] }],
    [
      '["A", {"feature": "B", "support": false}]',
      { type: "json", features: [{ text: "A", support: true }, { text: "B", support: false }] },
    ],
    ["[]", { type: "text", features: [{ text: "[]", support: true }] }],
    ["<p>word</p>", { type: "html", features: [{ text: "<p>word</p>", support: true }] }],
    [
      "one<br/>two\n\nthree",
      { type: "text", features: ["one", "two", "three"].map((text) => ({ text, support: true })) },
    ],
    ['["x", null, "y"]', { type: "json", features: [{ text: "x", support: true }, { text: "y", support: true }] }],
    [
      '{"features": [{"text": "T", "support": null}, "S", {"feature": ""}]}',
      { type: "json", features: [{ text: "T", support: true }, { text: "S", support: true }] },
    ],
    ['{"a": "one", "b": "two"}', { type: "json", features: [{ text: "one", support: true }, { text: "two", support: true }] }],
    ["{broken", { type: "text", features: [{ text: "{broken", support: true }] }],
    ["a<BR>b", { type: "text", features: [{ text: "a", support: true }, { text: "b", support: true }] }],
  ])("reads %j", (content, expected) => {
    expect(parsePlanContent(content)).toEqual(expected);
  });
});

describe("applyDiscount", () => {
  it.each([
    [1000, 1, 1500, 0],
    [1000, 1, 300, 700],
    [999, 2, 15, 849],
    [1000, 2, 100, 0],
  ])("price %i type %i value %i gives %i", (price, type, value, due) => {
    expect(applyDiscount(price, type, value)).toBe(due);
  });
});

describe("plans cache", () => {
  afterEach(() => sessionStorage.clear());

  it("is used while younger than five minutes and ignored from then on", () => {
    writePlansCache([plan(1)], 1_000_000);
    expect(readPlansCache(1_000_000 + 299_999)?.map((p) => p.id)).toEqual([1]);
    expect(readPlansCache(1_000_000 + 300_000)).toBeNull();
  });

  it("treats bad JSON as no cache", () => {
    sessionStorage.setItem(PLANS_CACHE_KEY, "{nope");
    expect(readPlansCache()).toBeNull();
    expect(PLANS_CACHE_KEY).toBe("Tessavorn-plans-cache");
  });
});
