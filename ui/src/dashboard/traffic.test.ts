import { describe, expect, it } from "vitest";
import { INITIAL_PEAK, SAMPLE_COUNT, chartPaths, emptySeries, nextPeak, nextView, proxySpeeds, pushSample } from "./traffic";

describe("series", () => {
  it("keeps exactly 120 samples, newest last", () => {
    let series = emptySeries();
    expect(series).toHaveLength(SAMPLE_COUNT);
    expect(series[119]).toEqual({ time: 119, upload: 0, download: 0 });
    series = pushSample(series, { time: 5000, upload: 1, download: 2 });
    expect(series).toHaveLength(SAMPLE_COUNT);
    expect(series[0].time).toBe(1);
    expect(series[119]).toEqual({ time: 5000, upload: 1, download: 2 });
  });

  it("decays the peak by one percent per sample", () => {
    expect(nextPeak(100, 10, 20)).toBe(99);
    expect(nextPeak(100, 150, 20)).toBe(150);
  });
});

describe("proxySpeeds", () => {
  it("counts only proxied connections, from their second sample, per second", () => {
    const empty = { time: null, totals: new Map() };
    const first = proxySpeeds(
      [
        { id: "a", upload: 1024, download: 2048, chains: ["Tokyo 1", "Proxy"] },
        { id: "d", upload: 9999, download: 9999, chains: ["DIRECT"] },
        { id: "x", upload: 9999, download: 9999, chains: [] },
      ],
      empty,
      10_000,
    );
    expect(first.speeds).toEqual({ upload: 0, download: 0 });
    expect([...first.state.totals.keys()]).toEqual(["a"]);

    const second = proxySpeeds(
      [
        { id: "a", upload: 1024 + 2048, download: 2048 + 4096, chains: ["Tokyo 1"] },
        { id: "b", upload: 50_000, download: 50_000, chains: ["Osaka"] },
        { id: "d", upload: 99_999, download: 99_999, chains: ["direct"] },
      ],
      first.state,
      12_000,
    );
    expect(second.speeds).toEqual({ upload: 1, download: 2 });

    // A closed connection drops out; totals that shrink never count negative.
    const third = proxySpeeds([{ id: "b", upload: 10, download: 50_000 + 1024, chains: ["Osaka"] }], second.state, 13_000);
    expect(third.speeds).toEqual({ upload: 0, download: 1 });
    expect([...third.state.totals.keys()]).toEqual(["b"]);
  });
});

import { usageBarClass, usageFigures } from "./usage";

describe("usageFigures", () => {
  const now = Date.UTC(2026, 0, 1);
  it.each([
    [{ upload_traffic: 10, download_traffic: 30, transfer_enable: 100, expired_at: now / 1000 + 86400 * 1.5 }, { used: 40, total: 100, remaining: 60, percent: 40, daysLeft: 1, noPlan: false }],
    [{ upload_traffic: 100, download_traffic: 50, transfer_enable: 100, expired_at: null }, { used: 150, total: 100, remaining: 0, percent: 100, daysLeft: -1, noPlan: false }],
    // Whole days, the fraction dropped, as the settings page counts them; a user who never bought a plan has none.
    [{ transfer_enable: 0, expired_at: now / 1000 + 86399 }, { used: 0, total: 0, remaining: 0, percent: 0, daysLeft: 0, noPlan: false }],
    [{ transfer_enable: 0, expired_at: 0, plan_id: null }, { used: 0, total: 0, remaining: 0, percent: 0, daysLeft: -1, noPlan: true }],
    [{ transfer_enable: 0, expired_at: now / 1000 - 86400 }, { used: 0, total: 0, remaining: 0, percent: 0, daysLeft: 0, noPlan: false }],
  ])("%#", (user, expected) => expect(usageFigures(user, now)).toEqual(expected));

  it("colours the bar by percent", () => {
    expect([95, 91, 90, 71, 70].map(usageBarClass)).toEqual(["bg-red-500", "bg-red-500", "bg-yellow-500", "bg-yellow-500", "bg-accent"]);
  });
});

describe("nextView", () => {
  const idle = { upload: 0, download: 0 };

  it("keeps the shown view while the graph stays flat and the figures stay the same", () => {
    let series = emptySeries();
    const first = nextView(null, series, INITIAL_PEAK, idle);
    expect(first).toMatchObject({ upload: 0, download: 0, flat: true });
    expect(first.paths).toEqual(chartPaths(series, INITIAL_PEAK));
    let peak = INITIAL_PEAK;
    for (let i = 0; i < 150; i++) {
      series = pushSample(series, { time: 1000 + i, ...idle });
      peak = nextPeak(peak, 0, 0);
      expect(nextView(first, series, peak, idle)).toBe(first);
    }
  });

  it("shows a new sample, rounds the figures, and keeps the chart when only a figure changed", () => {
    const shown = nextView(null, emptySeries(), INITIAL_PEAK, idle);
    const series = pushSample(emptySeries(), { time: 5, upload: 2.4, download: 30.6 });
    const busy = nextView(shown, series, nextPeak(INITIAL_PEAK, 2.4, 30.6), { upload: 2.4, download: 30.6 });
    expect(busy).toMatchObject({ upload: 2, download: 31, flat: false });
    expect(busy.paths).toEqual(chartPaths(series, nextPeak(INITIAL_PEAK, 2.4, 30.6)));
    expect(busy.paths.downLine).not.toBe(shown.paths.downLine);
    // The same chart with other figures: a new view, the same paths.
    const again = nextView(busy, series, nextPeak(INITIAL_PEAK, 2.4, 30.6), { upload: 7, download: 30.6 });
    expect(again).not.toBe(busy);
    expect(again.upload).toBe(7);
    expect(again.paths).toBe(busy.paths);
  });
});
