// The page-wide store of node delays behind the mobile node list: results stay valid for five minutes,
// survive leaving the tab, and only one test runs at a time; a failed test runs again once the core is back.
import { useEffect, useReducer } from "react";
import { invoke, type UnlistenFn } from "../bridge";
import { isCutShort, retestOnCoreReturn } from "../dashboard/retestOnCoreReturn";
import { readCommandFailure } from "../session/failures";

export const DELAY_CACHE_TTL_MS = 300000;
export const DELAY_TEST_TIMEOUT_MS = 5000;

export interface DelayDisplay {
  text: string;
  color: string;
}

interface DelayReply {
  results?: { name: string; delay: number }[] | null;
}

type Listener = () => void;

const state = {
  delays: new Map<string, number>(),
  filledAt: 0,
  testing: false,
  // The back end's text of the last test a core stop or restart cut short, until a test answers again.
  cut: null as string | null,
  inFlight: null as Promise<void> | null,
  listeners: new Set<Listener>(),
};

function notify(): void {
  for (const listener of [...state.listeners]) listener();
}

export function isCacheValid(now = Date.now()): boolean {
  return state.delays.size > 0 && now - state.filledAt < DELAY_CACHE_TTL_MS;
}

const retest = retestOnCoreReturn();
let untilCoreReturns: UnlistenFn | null = null;

// Once the core is back a list on screen tests again at once; with none, the results are out of date, so the
// list tests when it next shows.
function testAgainOnCoreReturn(): void {
  retest.cut();
  untilCoreReturns ??= retest.listen(() => {
    untilCoreReturns?.();
    untilCoreReturns = null;
    if (state.listeners.size > 0) void testAllDelays(true);
    else state.filledAt = 0;
  });
}

export function testAllDelays(force = false): Promise<void> {
  if (state.inFlight) return state.inFlight;
  if (!force && isCacheValid()) return Promise.resolve();
  state.testing = true;
  notify();
  const run = (async () => {
    try {
      const reply = await invoke<DelayReply>("test_all_delay", { timeout: DELAY_TEST_TIMEOUT_MS });
      if (reply && Array.isArray(reply.results)) {
        const next = new Map<string, number>();
        for (const entry of reply.results) {
          if (entry && typeof entry.name === "string" && typeof entry.delay === "number" && entry.delay !== 0) {
            next.set(entry.name, entry.delay);
          }
        }
        state.delays = next;
        state.filledAt = Date.now();
        state.cut = null;
      }
    } catch (failure) {
      // The previous results and their age stay.
      if (isCutShort(failure)) state.cut = readCommandFailure(failure).message;
      testAgainOnCoreReturn();
    } finally {
      state.testing = false;
      state.inFlight = null;
      notify();
    }
  })();
  state.inFlight = run;
  return run;
}

export function getDelay(name: string): number | undefined {
  return state.delays.get(name);
}

export function delayColor(delay: number): string {
  if (delay < 0) return "text-destructive";
  if (delay < 100) return "text-accent";
  if (delay < 300) return "text-primary";
  if (delay < 500) return "text-yellow-500";
  return "text-destructive";
}

export function getDelayDisplay(name: string): DelayDisplay | undefined {
  const delay = state.delays.get(name);
  if (delay === undefined) return undefined;
  if (delay === -1) return { text: "delay_timeout", color: "text-destructive" };
  return { text: `${delay}ms`, color: delayColor(delay) };
}

export function getCountryBestDelay(nodes: readonly { name: string }[]): number | undefined {
  let best: number | undefined;
  for (const node of nodes) {
    const delay = state.delays.get(node.name);
    if (delay !== undefined && delay > 0 && (best === undefined || delay < best)) best = delay;
  }
  return best;
}

export function clearCache(): void {
  state.delays = new Map();
  state.filledAt = 0;
  state.cut = null;
  notify();
}

function subscribe(listener: Listener): () => void {
  state.listeners.add(listener);
  return () => {
    state.listeners.delete(listener);
  };
}

export const delayCache = {
  get delays(): ReadonlyMap<string, number> {
    return state.delays;
  },
  get testing(): boolean {
    return state.testing;
  },
  get cut(): string | null {
    return state.cut;
  },
  isCacheValid,
  testAllDelays,
  getDelay,
  getDelayDisplay,
  getCountryBestDelay,
  clearCache,
  subscribe,
  listenerCount: () => state.listeners.size,
};

/** The delay store as a component sees it; re-renders the component on every change while mounted. */
export function useDelayCache() {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => subscribe(rerender), []);
  return {
    delays: state.delays as ReadonlyMap<string, number>,
    testing: state.testing,
    cut: state.cut,
    isCacheValid: isCacheValid(),
    testAllDelays,
    getDelay,
    getDelayDisplay,
    getCountryBestDelay,
    clearCache,
  };
}
