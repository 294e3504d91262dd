// Delay tests of every node of the running core: one run at a time, on a schedule while nodes exist.
import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { readCommandFailure } from "../session/failures";
import { afterNextPaint, afterPaint } from "../ui/frames";
import { wait } from "./connect";
import type { DelayMap } from "./nodeList";
import { isCutShort, retestOnCoreReturn } from "./retestOnCoreReturn";
import { useWindowVisibility } from "./useWindowVisibility";

export const delayProbeUrl = "http://www.gstatic.com/generate_204";
export const DELAY_TEST_INTERVAL_MS = 120000;
export const READINESS_TRIES = 6;
export const READINESS_PAUSE_MS = 500;

interface DelayReport {
  results?: { name: string; delay: number }[];
}

// A report is read in slices: its time is looked at every this many results, and a slice that ran past the budget
// lets a frame paint. Looked at often, so that a slice on a busy machine stays within its frame.
const REPORT_SLICE = 100;
const SLICE_BUDGET_MS = 4;

/** The report's delays by node name. The report of thousands of nodes is read between frames, so that a list
 * scrolled meanwhile keeps moving on a busy machine. */
export async function delayMapOf(results: DelayReport["results"] = []): Promise<DelayMap> {
  const next: DelayMap = {};
  // The reply's own reading had this frame.
  await afterPaint();
  let sliceStart = performance.now();
  for (let i = 0; i < results.length; i++) {
    next[results[i].name] = results[i].delay;
    if ((i + 1) % REPORT_SLICE === 0 && performance.now() - sliceStart > SLICE_BUDGET_MS) {
      await afterPaint();
      sliceStart = performance.now();
    }
  }
  return next;
}

export function useDelayTests(hasNodes: boolean) {
  const [delays, setDelays] = useState<DelayMap>({});
  const [testing, setTesting] = useState(false);
  // The back end's text of a test cut short, shown until a later test answers.
  const [cut, setCut] = useState<string | null>(null);
  const running = useRef(false);
  const mounted = useRef(true);
  const [retest] = useState(retestOnCoreReturn);

  const runTest = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setTesting(true);
    try {
      let ready = false;
      for (let i = 0; i < READINESS_TRIES && !ready; i++) {
        try {
          // Only whether the core answers: its node list would be megabytes for the page to read.
          await invoke("get_proxies", {}, { outcomeOnly: true });
          ready = true;
        } catch {
          await wait(READINESS_PAUSE_MS);
        }
      }
      if (!ready) {
        retest.cut();
        return;
      }
      try {
        const report = await invoke<DelayReport>("test_all_delay", { url: delayProbeUrl, timeout: 5000 });
        const next = await delayMapOf(report?.results);
        // The list shows the delays in a later frame than the report's last slice.
        await afterNextPaint();
        // Rendered as a transition: the list's new figures are drawn in slices between frames of a scroll.
        if (mounted.current) {
          startTransition(() => setDelays(next));
          setCut(null);
        }
      } catch (failure) {
        // The previous delays stay on screen.
        retest.cut();
        if (mounted.current && isCutShort(failure)) setCut(readCommandFailure(failure).message);
      }
    } finally {
      running.current = false;
      if (mounted.current) setTesting(false);
    }
  }, [retest]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!hasNodes) return;
    return retest.listen(() => void runTest());
  }, [hasNodes, retest, runTest]);

  // The periodic test waits while the window is hidden, where nobody sees its figures; shown again, a test that
  // fell due meanwhile runs at once.
  const { isVisible } = useWindowVisibility();
  const lastStart = useRef<number | null>(null);
  useEffect(() => {
    if (!hasNodes) {
      // Nodes that come back are tested at once.
      lastStart.current = null;
      return;
    }
    if (!isVisible) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const due = () => {
      lastStart.current = performance.now();
      void runTest();
      timer = setTimeout(due, DELAY_TEST_INTERVAL_MS);
    };
    const since = lastStart.current === null ? Infinity : performance.now() - lastStart.current;
    if (since >= DELAY_TEST_INTERVAL_MS) due();
    else timer = setTimeout(due, DELAY_TEST_INTERVAL_MS - since);
    return () => clearTimeout(timer);
  }, [hasNodes, isVisible, runTest]);

  return { delays, testing, cut, runTest };
}
