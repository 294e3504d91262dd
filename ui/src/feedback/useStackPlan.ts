// When and from what the toast stack is planned: each toast's size in every form, from unseen stand-ins in the
// page's own words and fonts, and the page's controls and texts as they stand once the page under it is still.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import { controlUnder, movingAnimations, reachableControls, readableTexts, textUnder } from "./pageObstacles";
import { planStack, TOAST_MARGIN, type StackPlan, type ToastSizes } from "./toastPlacement";

export interface PlannedStack {
  /** Null where the toasts could not be measured (a page not laid out): then all of them, full, at the corner. */
  plan: StackPlan | null;
  /** The ids of the toasts the plan shows, oldest first. */
  ids: string[];
  /** Toasts that have shown and that the plan takes back for a while: they stay in the stack, hidden. */
  hidden: string[];
}

// A page that keeps moving (a long camera flight) does not hold the toasts back longer than this.
const SETTLE_MOST_MS = 1000;

// Each toast's size in every form, from its stand-ins in `measures`: the full card at the stack's width, the
// compact card on one line (when that fits in the window) and on at most two lines at the narrowest of a few
// widths that holds it so.
function measureToasts(measures: HTMLElement, ids: readonly string[], room: number): ToastSizes[] {
  // A compact card is given a pixel more than it takes, so that its line never wraps on a rounding.
  const sizeOf = (el: Element) => {
    const r = el.getBoundingClientRect();
    return { width: Math.ceil(r.width) + 1, height: Math.ceil(r.height) };
  };
  return ids.map((id) => {
    const box = measures.querySelector(`[data-measures="${id}"]`);
    const [full, line, lines] = box ? ([...box.children] as HTMLElement[]) : [];
    if (!full || !line || !lines) return { full: { width: 0, height: 0 } };
    // The full card as the stack lays it out, so that where there is room the stack stands where it always did;
    // its height rounded up, so that the stack never takes less room than its cards.
    const whole = full.getBoundingClientRect();
    const sizes: ToastSizes = { full: { width: Math.round(whole.width), height: Math.ceil(whole.height) } };
    const oneLine = sizeOf(line);
    if (oneLine.width <= room) sizes.line = oneLine;
    const text = line.querySelector("[data-toast-text]") as HTMLElement | null;
    const lineHeight = text?.getBoundingClientRect().height ?? 0;
    const textWidth = text?.getBoundingClientRect().width ?? 0;
    const around = oneLine.width - textWidth;
    const widths = [0.6, 0.8].map((share) => Math.ceil(around + textWidth * share)).filter((w) => w < room);
    for (const width of [...widths, Math.floor(room)]) {
      lines.style.width = `${width}px`;
      const wrapped = lines.querySelector("[data-toast-text]")?.getBoundingClientRect().height ?? Infinity;
      if (lineHeight > 0 && wrapped <= 2 * lineHeight + 1) {
        sizes.lines = { width, height: Math.ceil(lines.getBoundingClientRect().height) };
        break;
      }
    }
    return sizes;
  });
}

const samePlan = (a: PlannedStack, b: PlannedStack) =>
  JSON.stringify(a.plan) === JSON.stringify(b.plan) && a.ids.join() === b.ids.join() && a.hidden.join() === b.hidden.join();

/**
 * Plans the stack when its toasts change and when the window changes size, and never again while they stand,
 * unless the page puts a control under them (a dialog closes over a field) or new texts where another place covers
 * fewer. A plan for new toasts waits for the page's animations to end, so that it is made for where the page's
 * controls come to rest; the toasts that join it show from then on.
 */
export function useStackPlan(
  stack: RefObject<HTMLDivElement | null>,
  measures: RefObject<HTMLDivElement | null>,
  toasts: readonly { id: string }[],
): PlannedStack | null {
  const [planned, setPlanned] = useState<PlannedStack | null>(null);
  const current = useRef(toasts);
  current.current = toasts;
  const committed = useRef(planned);
  const waiting = useRef(false);

  const apply = useCallback((shows: Omit<PlannedStack, "hidden"> | null, now: boolean) => {
    const old = committed.current;
    // A toast once shown and still there is hidden where the new plan leaves it out.
    const once = new Set([...(old?.ids ?? []), ...(old?.hidden ?? [])]);
    const next = shows && { ...shows, hidden: current.current.map((t) => t.id).filter((id) => once.has(id) && !shows.ids.includes(id)) };
    if (old && next ? samePlan(old, next) : old === next) return;
    committed.current = next;
    // Outside React's own work (an observer, a finished wait) the move is drawn in the same frame as its cause.
    if (now) flushSync(() => setPlanned(next));
    else setPlanned(next);
  }, []);

  const place = useCallback(
    (now: boolean, settle = true) => {
      const el = stack.current;
      const m = measures.current;
      const list = current.current;
      if (list.length === 0) return apply(null, now);
      if (!el || !m) return;
      // Made for the page as it comes to rest: a page still moving is waited for, the toasts that show staying put.
      const moving = settle ? movingAnimations(el, m) : [];
      if (moving.length > 0) {
        if (waiting.current) return;
        waiting.current = true;
        const settled = Promise.all(moving.map((a) => a.finished.catch(() => undefined)));
        const most = new Promise((resolve) => setTimeout(resolve, SETTLE_MOST_MS));
        void Promise.race([settled, most]).then(() => {
          waiting.current = false;
          place(true, false);
        });
        return;
      }
      const ids = list.map((t) => t.id);
      const sizes = measureToasts(m, ids, innerWidth - 2 * TOAST_MARGIN);
      if (sizes.some((s) => s.full.width <= 1 || s.full.height === 0)) return apply({ plan: null, ids }, now);
      const old = committed.current;
      const oldIds = new Set(old?.ids ?? []);
      let showing = 0;
      while (showing < ids.length && oldIds.has(ids[showing]!)) showing += 1;
      const plan = planStack(sizes, { width: innerWidth, height: innerHeight }, reachableControls(el, m), {
        texts: readableTexts(el, m),
        showing,
        keep: old?.plan?.spot,
      });
      apply(plan && { plan, ids: ids.slice(0, plan.shown) }, now);
    },
    [stack, measures, apply],
  );

  // Once per change of the toasts, before the change is drawn.
  useLayoutEffect(() => place(false), [toasts, place]);

  // While toasts show: a resize plans again; a change of the page that brings a control or a text under them, too.
  const showing = toasts.length > 0;
  useEffect(() => {
    if (!showing) return;
    const stackBox = () => {
      const r = stack.current?.getBoundingClientRect();
      return r && r.height > 0 && committed.current ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;
    };
    // A control under the stack is stepped away from at once, for the page as it is now: it is there to be used.
    const check = () => {
      const box = stackBox();
      if (box && controlUnder(box, stack.current, measures.current)) place(true, false);
    };
    // Texts that come or show under it (a notice, a view left) are looked at before the next frame is drawn; the
    // stack moves only where it covers fewer of them.
    let textFrame = 0;
    const checkTexts = () => {
      textFrame = 0;
      const box = stackBox();
      if (box && textUnder(box, stack.current, measures.current)) place(true, false);
    };
    const resized = () => place(true);
    const observer = new MutationObserver((records) => {
      const el = stack.current;
      const m = measures.current;
      const outside = records.filter((r) => !el?.contains(r.target) && !m?.contains(r.target));
      if (outside.length === 0) return;
      check();
      if (!textFrame && outside.some((r) => r.addedNodes.length > 0 || r.removedNodes.length > 0)) textFrame = requestAnimationFrame(checkTexts);
    });
    // What moves, shows, hides, enables or makes unreachable (a leaving dialog is made inert) a control.
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class", "style", "disabled", "hidden", "inert", "open"] });
    addEventListener("resize", resized);
    document.addEventListener("scroll", check, { capture: true, passive: true });
    return () => {
      cancelAnimationFrame(textFrame);
      observer.disconnect();
      removeEventListener("resize", resized);
      document.removeEventListener("scroll", check, { capture: true });
    };
  }, [showing, stack, measures, place]);

  return planned;
}
