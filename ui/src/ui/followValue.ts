// A number that follows its latest target on a spring, frame by frame (carrying its speed into a new target), and
// the styles drawn from it, written straight to their elements without a render.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { spring, type Spring, type SpringOptions } from "./springs";

export interface FollowingValue {
  get(): number;
  /** Heads for `target` from where it is, at the speed it has. */
  set(target: number): void;
  /** Called on every frame the value moves; answers a function that stops the calls. */
  subscribe(listener: (value: number) => void): () => void;
  stop(): void;
}

export function followValue(initial: number, options: SpringOptions): FollowingValue {
  let value = initial;
  let velocity = 0;
  let run: { curve: Spring; start: number | null; target: number } | null = null;
  // A target set since the last frame, steered to on the next from where the spring has reached by then.
  let next: number | null = null;
  let frame: number | null = null;
  const listeners = new Set<(value: number) => void>();
  const aim = (target: number, start: number | null) => {
    run = { curve: spring({ restDelta: 0.001, restSpeed: 0.01, ...options }, value, target, velocity), start, target };
  };
  const tick = (now: number) => {
    frame = null;
    if (!run) return;
    if (run.start === null) run.start = now;
    if (next !== null) {
      ({ value, velocity } = run.curve.at(Math.round(now - run.start)));
      aim(next, now);
      next = null;
    }
    const t = Math.round(now - run.start!);
    ({ value, velocity } = run.curve.at(t));
    if (run.curve.done(t)) {
      value = run.target;
      velocity = 0;
      run = null;
    }
    listeners.forEach((listener) => listener(value));
    if (run) frame = requestAnimationFrame(tick);
  };
  return {
    get: () => value,
    set(target) {
      if (run) {
        next = target === run.target ? null : target;
        return;
      }
      if (target === value) return;
      aim(target, null);
      frame = requestAnimationFrame(tick);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    stop() {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      run = null;
      next = null;
    },
  };
}

/** A value that follows its target on a spring, for as long as the component lives. */
export function useFollowingValue(initial: number, options: SpringOptions): FollowingValue {
  const [value] = useState(() => followValue(initial, options));
  useEffect(() => () => value.stop(), [value]);
  return value;
}

/** The output for `input` on the piecewise straight line through the points (`from`, `to`), held at its ends. */
export function mapRange(from: readonly number[], to: readonly number[]): (input: number) => number {
  return (input) => {
    if (input <= from[0]!) return to[0]!;
    for (let i = 1; i < from.length; i += 1) {
      if (input <= from[i]!) {
        const p = (input - from[i - 1]!) / (from[i]! - from[i - 1]!);
        return to[i - 1]! + (to[i]! - to[i - 1]!) * p;
      }
    }
    return to[to.length - 1]!;
  };
}

/**
 * The style `draw` makes of the value, for an element: as it renders, and on every frame the value moves, written to
 * the element itself. Answers the ref to give the element and its style.
 */
export function useFollowedStyle(value: FollowingValue, draw: (value: number) => CSSProperties): { ref: (el: HTMLElement | null) => void; style: CSSProperties } {
  const drawRef = useRef(draw);
  drawRef.current = draw;
  const el = useRef<HTMLElement | null>(null);
  useEffect(
    () =>
      value.subscribe((v) => {
        if (el.current) Object.assign(el.current.style, drawRef.current(v));
      }),
    [value],
  );
  const ref = useCallback((node: HTMLElement | null) => {
    el.current = node;
  }, []);
  return { ref, style: draw(value.get()) };
}
