import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENT_TYPE } from "../bridge";
import { delayCache } from "./delayCache";

type Reply = { results?: { name: string; delay: number }[] } | null;

function installBackEnd(reply: () => Promise<Reply> | Reply) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const postMessage = vi.fn(async ({ cmd, args }: { cmd: string; args: Record<string, unknown> }) => {
    calls.push({ cmd, args });
    if (cmd !== "test_all_delay") throw `unknown command ${cmd}`;
    return reply();
  });
  window.webkit = { messageHandlers: { ipc: { postMessage } } };
  return calls;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
  delayCache.clearCache();
});

afterEach(() => {
  delete window.webkit;
  vi.useRealTimers();
});

function coreStatus(coreRunning: boolean) {
  window.dispatchEvent(new CustomEvent(EVENT_TYPE, { detail: { event: "core-status-change", payload: { coreRunning } } }));
}

const cut = "Delay test cut short: the core was stopped or restarted during the test";

const results = (pairs: [string, number][]) => ({ results: pairs.map(([name, delay]) => ({ name, delay })) });

describe("delayCache", () => {
  it("stores the results without zero delays and asks with a 5 s timeout only", async () => {
    const calls = installBackEnd(() => results([["a", 42], ["b", 0], ["c", -1]]));
    await delayCache.testAllDelays();
    expect(calls).toEqual([{ cmd: "test_all_delay", args: { timeout: 5000 } }]);
    expect(delayCache.getDelay("a")).toBe(42);
    expect(delayCache.getDelay("b")).toBeUndefined();
    expect(delayCache.getDelayDisplay("b")).toBeUndefined();
    expect(delayCache.getDelay("c")).toBe(-1);
    expect(delayCache.isCacheValid()).toBe(true);
  });

  it("stays valid for five minutes, then tests again", async () => {
    const calls = installBackEnd(() => results([["a", 42]]));
    await delayCache.testAllDelays();
    vi.advanceTimersByTime(299999);
    expect(delayCache.isCacheValid()).toBe(true);
    await delayCache.testAllDelays();
    expect(calls).toHaveLength(1);
    await delayCache.testAllDelays(true);
    expect(calls).toHaveLength(2);
    vi.advanceTimersByTime(300000);
    expect(delayCache.isCacheValid()).toBe(false);
    await delayCache.testAllDelays();
    expect(calls).toHaveLength(3);
  });

  it("runs one test at a time: callers during a test share its promise", async () => {
    let release: (r: Reply) => void = () => {};
    const calls = installBackEnd(() => new Promise<Reply>((resolve) => (release = resolve)));
    const first = delayCache.testAllDelays(true);
    const second = delayCache.testAllDelays(true);
    expect(second).toBe(first);
    expect(delayCache.testing).toBe(true);
    await Promise.resolve();
    release(results([["a", 7]]));
    await first;
    expect(calls).toHaveLength(1);
    expect(delayCache.testing).toBe(false);
    expect(delayCache.getDelay("a")).toBe(7);
  });

  it("keeps the old results and their age when a test fails or has no results", async () => {
    let reply: () => Reply | Promise<Reply> = () => results([["a", 10]]);
    installBackEnd(() => reply());
    await delayCache.testAllDelays();
    vi.advanceTimersByTime(1000);
    reply = () => Promise.reject("core down");
    await delayCache.testAllDelays(true);
    // A failure of another kind is not told as a test cut short.
    expect(delayCache.cut).toBeNull();
    reply = () => ({});
    await delayCache.testAllDelays(true);
    expect(delayCache.getDelay("a")).toBe(10);
    vi.advanceTimersByTime(299000);
    expect(delayCache.isCacheValid()).toBe(false);
  });

  it("keeps the previous results when a test is cut and tests again once the core is back, with a list on screen", async () => {
    const replies: (() => Reply | Promise<Reply>)[] = [
      () => results([["a", 80]]),
      () => Promise.reject(cut),
      () => results([["a", 45]]),
    ];
    const calls = installBackEnd(() => replies[calls.length - 1]());
    const stop = delayCache.subscribe(() => {});
    await delayCache.testAllDelays();
    await delayCache.testAllDelays(true);
    expect(calls).toHaveLength(2);
    expect(delayCache.getDelay("a")).toBe(80);
    expect(delayCache.isCacheValid()).toBe(true);
    expect(delayCache.cut).toBe(cut);

    // A core that is not back yet starts nothing; the one that is starts the next test, once.
    coreStatus(false);
    expect(calls).toHaveLength(2);
    coreStatus(true);
    await vi.waitFor(() => expect(delayCache.getDelay("a")).toBe(45));
    expect(delayCache.cut).toBeNull();
    expect(calls).toHaveLength(3);
    coreStatus(true);
    await Promise.resolve();
    expect(calls).toHaveLength(3);
    stop();
  });

  it("with no list on screen a cut test leaves its results out of date, so the next list tests", async () => {
    let reply: () => Reply | Promise<Reply> = () => results([["a", 80]]);
    const calls = installBackEnd(() => reply());
    await delayCache.testAllDelays();
    reply = () => Promise.reject(cut);
    await delayCache.testAllDelays(true);
    coreStatus(true);
    await Promise.resolve();
    expect(calls).toHaveLength(2);
    expect(delayCache.getDelay("a")).toBe(80);
    expect(delayCache.isCacheValid()).toBe(false);
    // A core back without a cut since leaves fresh results alone.
    reply = () => results([["a", 30]]);
    await delayCache.testAllDelays();
    coreStatus(true);
    expect(delayCache.isCacheValid()).toBe(true);
    expect(calls).toHaveLength(3);
  });

  it("calls every listener at test start, test end and clear, until it is removed", async () => {
    installBackEnd(() => results([["a", 10]]));
    const seen: boolean[] = [];
    const other = vi.fn();
    const stop = delayCache.subscribe(() => seen.push(delayCache.testing));
    const stopOther = delayCache.subscribe(other);
    await delayCache.testAllDelays(true);
    delayCache.clearCache();
    expect(seen).toEqual([true, false, false]);
    expect(other).toHaveBeenCalledTimes(3);
    stop();
    stopOther();
    delayCache.clearCache();
    expect(seen).toHaveLength(3);
    expect(delayCache.isCacheValid()).toBe(false);
    expect(delayCache.delays.size).toBe(0);
  });

  it("shows delays by threshold and picks a country's best real delay", async () => {
    installBackEnd(() =>
      results([["t", -1], ["d99", 99], ["d100", 100], ["d300", 300], ["d499", 499], ["d500", 500]]),
    );
    await delayCache.testAllDelays(true);
    const table: [string, string, string][] = [
      ["t", "delay_timeout", "text-destructive"],
      ["d99", "99ms", "text-accent"],
      ["d100", "100ms", "text-primary"],
      ["d300", "300ms", "text-yellow-500"],
      ["d499", "499ms", "text-yellow-500"],
      ["d500", "500ms", "text-destructive"],
    ];
    for (const [name, text, color] of table) expect(delayCache.getDelayDisplay(name)).toEqual({ text, color });
    expect(delayCache.getDelayDisplay("none")).toBeUndefined();
    expect(delayCache.getCountryBestDelay([{ name: "t" }])).toBeUndefined();
    expect(delayCache.getCountryBestDelay([{ name: "t" }, { name: "d300" }, { name: "d100" }])).toBe(100);
    expect(delayCache.getCountryBestDelay([])).toBeUndefined();
  });
});
