// An element that glides (and resizes) from where the last render put it to where this one does, on its
// transition's curve: measured as a render starts, moved with a transform once the commit has placed it.
import { useLayoutEffect, useRef, type RefObject } from "react";
import { cssEase, springProgress, type Transition } from "./animationCurves";
import { canAnimate } from "./elementMotion";

// A layout move runs as a progress from 0 to 1000, whose spring settles by that scale.
const LAYOUT_SPAN = 1000;

// The move takes the element's own transition, or the default spring of a move.
function layoutTiming(transition: Transition | undefined) {
  if (transition && Object.keys(transition).some((key) => key !== "delay" && key !== "repeat")) return { delay: 0, repeat: 0, ...transition };
  return { delay: 0, repeat: 0, type: "spring" as const, stiffness: 500, damping: 25, restSpeed: 10 };
}

function restWhenFinished(animation: Animation) {
  void animation.finished.then(
    () => animation.cancel(),
    () => {},
  );
}

export function useLayoutMove(ref: RefObject<HTMLElement | null>, layout: boolean, transition: Transition | undefined, present: boolean) {
  const mounted = useRef(false);
  const from = useRef<DOMRect | null>(null);
  const move = useRef<Animation | null>(null);
  // Where a render finds the element, to move it from there once the commit has placed it.
  if (layout && ref.current && mounted.current) from.current = ref.current.getBoundingClientRect();

  useLayoutEffect(() => {
    mounted.current = true;
    const el = ref.current;
    const start = from.current;
    from.current = null;
    if (!layout || !start || !canAnimate(el) || !present) return;
    move.current?.cancel();
    const to = el.getBoundingClientRect();
    const dx = start.left + start.width / 2 - (to.left + to.width / 2);
    const dy = start.top + start.height / 2 - (to.top + to.height / 2);
    const sx = to.width > 0 ? start.width / to.width : 1;
    const sy = to.height > 0 ? start.height / to.height : 1;
    if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5 && Math.abs(sx - 1) < 0.005 && Math.abs(sy - 1) < 0.005) return;
    const timing = layoutTiming(transition);
    const { durationMs, points } =
      timing.type === "spring"
        ? springProgress(timing, LAYOUT_SPAN)
        : { durationMs: (timing.duration ?? 0.3) * 1000, points: [{ offset: 0, progress: 0 }, { offset: 1, progress: 1 }] };
    const frames = points.map(({ offset, progress }) => {
      const p = 1 - progress;
      return {
        offset,
        transform: `translate(${dx * p}px, ${dy * p}px) scale(${1 + (sx - 1) * p}, ${1 + (sy - 1) * p})`,
        ...(timing.type === "spring" ? {} : { easing: cssEase(timing.ease ?? "easeOut") }),
      };
    });
    move.current = el.animate(frames, { duration: durationMs, delay: (timing.delay ?? 0) * 1000, easing: "linear", fill: "both" });
    restWhenFinished(move.current);
  });
}
