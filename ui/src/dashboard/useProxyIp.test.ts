import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn() }));

import { invoke } from "../bridge";
import { PROXY_IP_LOOKUP_DELAYS_MS, useProxyIp } from "./useProxyIp";

const invokeMock = vi.mocked(invoke);
const record = { ip: "198.51.100.1", country: "Japan", countryCode: "JP", city: "", isp: "" };
const lookups = () => invokeMock.mock.calls.filter(([cmd]) => cmd === "get_proxy_ip").length;

// Runs the pending pause and lets the lookup's answer land.
async function next(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  invokeMock.mockReset();
});

describe("useProxyIp", () => {
  it.each([
    ["fails twice", [new Error("timed out"), new Error("timed out")], 3],
    ["answers without an address, then fails", [{ ...record, ip: "" }, new Error("reset")], 3],
    ["answers at once", [], 1],
  ])("looks again after a growing pause when the lookup %s", async (_case, misses, wanted) => {
    for (const miss of misses) {
      invokeMock.mockImplementationOnce(async () => {
        if (miss instanceof Error) throw miss;
        return miss;
      });
    }
    invokeMock.mockImplementation(async () => record);
    const failures: unknown[] = [];
    const { result } = renderHook(() => useProxyIp(true, undefined, (failure) => failures.push(failure)));
    for (const pause of PROXY_IP_LOOKUP_DELAYS_MS.slice(0, wanted)) {
      expect(result.current[0]).toBeNull();
      await next(pause);
    }
    expect(result.current[0]).toEqual(record);
    expect(lookups()).toBe(wanted);
    expect(failures).toHaveLength(misses.length);
    await next(60000);
    expect(lookups()).toBe(wanted);
  });

  it("gives up after its last pause, and starts over on the next connection", async () => {
    invokeMock.mockImplementation(async () => {
      throw new Error("down");
    });
    const { result, rerender } = renderHook(({ on }) => useProxyIp(on), { initialProps: { on: true } });
    const growing = PROXY_IP_LOOKUP_DELAYS_MS.every((pause, i) => i < 2 || pause > PROXY_IP_LOOKUP_DELAYS_MS[i - 1]);
    expect(growing).toBe(true);
    for (const pause of PROXY_IP_LOOKUP_DELAYS_MS) await next(pause);
    expect(lookups()).toBe(PROXY_IP_LOOKUP_DELAYS_MS.length);
    await next(120000);
    expect(lookups()).toBe(PROXY_IP_LOOKUP_DELAYS_MS.length);

    rerender({ on: false });
    invokeMock.mockImplementation(async () => record);
    rerender({ on: true });
    await next(PROXY_IP_LOOKUP_DELAYS_MS[0]);
    expect(result.current[0]).toEqual(record);
    expect(lookups()).toBe(PROXY_IP_LOOKUP_DELAYS_MS.length + 1);
  });

  it("stops looking once the connection goes down", async () => {
    invokeMock.mockImplementation(async () => {
      throw new Error("down");
    });
    const { rerender } = renderHook(({ on }) => useProxyIp(on), { initialProps: { on: true } });
    await next(PROXY_IP_LOOKUP_DELAYS_MS[0]);
    rerender({ on: false });
    await next(120000);
    expect(lookups()).toBe(1);
  });
});
