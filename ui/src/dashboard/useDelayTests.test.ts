import { afterEach, describe, expect, it, vi } from "vitest";
import { delayMapOf } from "./useDelayTests";

describe("delayMapOf", () => {
  afterEach(() => vi.restoreAllMocks());

  const report = Array.from({ length: 2500 }, (_, i) => ({ name: `node ${i}`, delay: i % 7 === 0 ? -1 : i }));

  it("reads every result, the last of a name winning", async () => {
    const map = await delayMapOf([...report, { name: "node 3", delay: 9 }]);
    expect(Object.keys(map)).toHaveLength(2500);
    expect(map["node 0"]).toBe(-1);
    expect(map["node 2498"]).toBe(2498);
    expect(map["node 3"]).toBe(9);
    expect(await delayMapOf(undefined)).toEqual({});
  });

  it("lets frames paint between slices when reading runs long", async () => {
    let now = 0;
    // Each look at the clock finds a slice's budget spent.
    vi.spyOn(performance, "now").mockImplementation(() => (now += 10));
    const frames = vi.spyOn(window, "requestAnimationFrame");
    const map = await delayMapOf(report);
    expect(Object.keys(map)).toHaveLength(2500);
    // One before reading, then one after each full slice of 100.
    expect(frames).toHaveBeenCalledTimes(1 + 25);
  });
});
