import { describe, expect, it } from "vitest";
import { computeAutoScale, readScalePreference, windowSizeFor } from "./uiScale";

function storage(value: string | null) {
  return { getItem: () => value };
}

describe("computeAutoScale", () => {
  it.each([
    [1920, 1080, 0.9],
    [1366, 768, 0.64],
    [1280, 720, 0.6],
    [2560, 1440, 1],
    [3840, 2160, 1],
    [800, 600, 0.5],
  ])("%i x %i gives %f", (w, h, scale) => {
    expect(computeAutoScale(w, h)).toBeCloseTo(scale, 2);
  });

  it("fits a 1920 x 1080 monitor at 150 % into 990 x 648", () => {
    const scale = computeAutoScale(2880 / 1.5, 1620 / 1.5);
    expect(windowSizeFor(scale)).toEqual({ width: 990, height: 648 });
  });
});

describe("readScalePreference", () => {
  it.each([
    [null, null],
    ["not json", null],
    ['{"scale":0.8,"isAuto":false}', { scale: 0.8, isAuto: false }],
    ['{"scale":0.8,"isAuto":true}', { scale: 0.8, isAuto: true }],
    ['{"scale":9,"isAuto":false}', { scale: 1.25, isAuto: false }],
    ['{"scale":0.01,"isAuto":false}', { scale: 0.5, isAuto: false }],
    ['{"scale":-1,"isAuto":false}', null],
    ['{"scale":"x","isAuto":false}', null],
    ['{"scale":1}', null],
  ])("reads %j as %j", (stored, pref) => {
    expect(readScalePreference(storage(stored))).toEqual(pref);
  });
});
