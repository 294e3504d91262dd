import { describe, expect, it } from "vitest";
import { capitalCoordinates, clampZoom, easeInOut, targetCode } from "./mapCamera";

describe("map camera", () => {
  it("clamps the zoom and replaces what is not a number", () => {
    expect([1, 2, 7.5, 10, 11, Number.NaN, Infinity].map(clampZoom)).toEqual([2, 2, 7.5, 10, 10, 4, 4]);
  });

  it("aims at the chosen country, else the exit IP's, else nothing", () => {
    expect(targetCode("jp", "US")).toBe("JP");
    expect(targetCode("Auto", "us")).toBe("US");
    expect(targetCode("auto", undefined)).toBeUndefined();
    expect(targetCode(undefined, undefined)).toBeUndefined();
  });

  it("eases in and out symmetrically", () => {
    expect(easeInOut(0)).toBeCloseTo(0, 5);
    expect(easeInOut(1)).toBeCloseTo(1, 5);
    expect(easeInOut(0.5)).toBeCloseTo(0.5, 5);
    expect(easeInOut(0.25) + easeInOut(0.75)).toBeCloseTo(1, 5);
  });

  it("knows 23 reference points in drawing order", () => {
    const codes = Object.keys(capitalCoordinates);
    expect(codes).toHaveLength(23);
    expect(codes[0]).toBe("CN");
    expect(codes.at(-1)).toBe("AU");
  });
});
