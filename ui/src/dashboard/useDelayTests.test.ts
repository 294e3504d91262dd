import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

type Handler = (e: { event: string; payload: unknown }) => void;
const handlers = new Set<{ event: string; handler: Handler }>();

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  listen: vi.fn((event: string, handler: Handler) => {
    const entry = { event, handler };
    handlers.add(entry);
    return () => handlers.delete(entry);
  }),
}));

function emit(event: string, payload: unknown) {
  act(() => handlers.forEach((h) => h.event === event && h.handler({ event, payload })));
}

const CUT = "Delay test cut short: the core was stopped or restarted during the test";

import { invoke } from "../bridge";
import { DELAY_TEST_INTERVAL_MS, delayMapOf, useDelayTests } from "./useDelayTests";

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

describe("useDelayTests", () => {
  afterEach(() => {
    cleanup();
    handlers.clear();
    vi.mocked(invoke).mockReset();
  });

  it("keeps the previous delays when a test is cut and tests again once the core is back", async () => {
    const reports = [
      Promise.resolve({ results: [{ name: "HK 01", delay: 80 }] }),
      Promise.reject(CUT),
      Promise.resolve({ results: [{ name: "HK 01", delay: 45 }] }),
    ];
    reports[1].catch(() => {});
    let tests = 0;
    vi.mocked(invoke).mockImplementation(((cmd: string) =>
      cmd === "test_all_delay" ? reports[tests++] : Promise.resolve(null)) as typeof invoke);
    const { result } = renderHook(() => useDelayTests(true));
    await waitFor(() => expect(result.current.delays).toEqual({ "HK 01": 80 }));

    await act(async () => result.current.runTest());
    expect(tests).toBe(2);
    expect(result.current.delays).toEqual({ "HK 01": 80 });
    // Said as cut short, not as every node failed.
    expect(result.current.cut).toBe(CUT);

    // A core that is not back yet starts nothing; the one that is starts the next test.
    emit("core-status-change", { coreRunning: false });
    expect(tests).toBe(2);
    emit("core-status-change", { coreRunning: true });
    await waitFor(() => expect(result.current.delays).toEqual({ "HK 01": 45 }));
    expect(result.current.cut).toBeNull();
    expect(tests).toBe(3);
    emit("core-status-change", { coreRunning: true });
    expect(tests).toBe(3);
  });

  it.each([
    ["a TUN switch's end", "tun-status-changed", { enabled: false }],
    ["a running core", "core-status-change", { coreRunning: true, connected: true }],
  ])("tests a cut test again at %s", async (_case, event, payload) => {
    const reports: Promise<unknown>[] = [Promise.reject(CUT), Promise.resolve({ results: [{ name: "JP 01", delay: 60 }] })];
    reports[0].catch(() => {});
    let tests = 0;
    vi.mocked(invoke).mockImplementation(((cmd: string) =>
      cmd === "test_all_delay" ? reports[tests++] : Promise.resolve(null)) as typeof invoke);
    const { result } = renderHook(() => useDelayTests(true));
    await waitFor(() => expect(result.current.cut).toBe(CUT));
    expect(result.current.delays).toEqual({});
    emit(event, payload);
    await waitFor(() => expect(result.current.delays).toEqual({ "JP 01": 60 }));
    expect(tests).toBe(2);
  });

  it("says nothing of a test that failed for another reason", async () => {
    vi.mocked(invoke).mockImplementation(((cmd: string) =>
      cmd === "test_all_delay" ? Promise.reject("Core API is not available") : Promise.resolve(null)) as typeof invoke);
    const { result } = renderHook(() => useDelayTests(true));
    await waitFor(() => expect(vi.mocked(invoke).mock.calls.some(([c]) => c === "test_all_delay")).toBe(true));
    await waitFor(() => expect(result.current.testing).toBe(false));
    expect(result.current.cut).toBeNull();
  });

  it("tests every two minutes while the window is shown, waits while it is hidden and tests at once when shown after a due test", async () => {
    vi.useFakeTimers();
    try {
      let tests = 0;
      vi.mocked(invoke).mockImplementation(((cmd: string) => {
        if (cmd === "test_all_delay") tests += 1;
        return Promise.resolve(cmd === "test_all_delay" ? { results: [] } : null);
      }) as typeof invoke);
      // The document's own visibility: the shell's event is heard once per page, and this file's handlers are
      // dropped after each test.
      const shown = (visible: boolean) =>
        act(() => {
          Object.defineProperty(document, "hidden", { configurable: true, get: () => !visible });
          document.dispatchEvent(new Event("visibilitychange"));
        });
      const pass = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
      renderHook(() => useDelayTests(true));
      await pass(0);
      expect(tests).toBe(1);
      await pass(DELAY_TEST_INTERVAL_MS);
      expect(tests).toBe(2);
      // Hidden for a while: no test falls due meanwhile.
      shown(false);
      await pass(3 * DELAY_TEST_INTERVAL_MS);
      expect(tests).toBe(2);
      shown(true);
      await pass(0);
      expect(tests).toBe(3);
      // Hidden and shown again within the interval: the next test keeps its time.
      await pass(DELAY_TEST_INTERVAL_MS / 2);
      shown(false);
      shown(true);
      await pass(DELAY_TEST_INTERVAL_MS / 2 - 1);
      expect(tests).toBe(3);
      await pass(1);
      expect(tests).toBe(4);
    } finally {
      vi.useRealTimers();
      delete (document as { hidden?: boolean }).hidden;
    }
  });
});
