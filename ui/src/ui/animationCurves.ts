// The first screen's animations as the engine runs them (Web Animations): the values they move, their timings, and
// the curves and defaults the signed-in screens' animation library gives the same settings, so both look alike.

export type Ease = "linear" | "easeIn" | "easeOut" | "easeInOut" | readonly [number, number, number, number];

export interface Timing {
  /** Seconds. */
  duration?: number;
  /** Seconds. */
  delay?: number;
  ease?: Ease;
  repeat?: number;
  type?: "tween" | "spring";
  stiffness?: number;
  damping?: number;
  mass?: number;
  restSpeed?: number;
  restDelta?: number;
}

export interface Values {
  opacity?: number | readonly number[];
  /** Pixels. */
  x?: number | readonly number[];
  /** Pixels. */
  y?: number | readonly number[];
  scale?: number | readonly number[];
  /** Degrees. */
  rotate?: number | readonly number[];
}

export type ValueName = keyof Values;
export type Transition = Timing & Partial<Record<ValueName, Timing>>;

export const VALUE_NAMES: readonly ValueName[] = ["opacity", "x", "y", "scale", "rotate"];
const TRANSFORMS = new Set<ValueName>(["x", "y", "scale", "rotate"]);
export const IDENTITY: Record<ValueName, number> = { opacity: 1, x: 0, y: 0, scale: 1, rotate: 0 };

const EASES: Record<Exclude<Ease, readonly number[]>, string> = {
  linear: "linear",
  easeIn: "cubic-bezier(0.42, 0, 1, 1)",
  easeOut: "cubic-bezier(0, 0, 0.58, 1)",
  easeInOut: "cubic-bezier(0.42, 0, 0.58, 1)",
};

export function cssEase(ease: Ease): string {
  return typeof ease === "string" ? EASES[ease] : `cubic-bezier(${ease.join(", ")})`;
}

// Keys of a transition that only order an animation and leave its curve to the value's kind.
const ORDERING = new Set(["delay", "repeat"]);

function ownTiming(transition: Transition | undefined, name: ValueName): Timing | undefined {
  return transition?.[name] ?? transition;
}

/**
 * A value's timing with the library's defaults filled in: without settings of its own, opacity eases over 0.3 s,
 * a move or a turn springs (stiffness 500, damping 25), a scale springs near critically, and three keyframes or more
 * take 0.8 s; with settings, a tween eases out over 0.3 s unless told otherwise.
 */
export function resolveTiming(transition: Transition | undefined, name: ValueName, keyframes: readonly number[]): Required<Pick<Timing, "delay" | "repeat">> & Timing {
  const own: Timing = { ...(ownTiming(transition, name) ?? {}) };
  for (const key of VALUE_NAMES) delete (own as Record<string, unknown>)[key];
  const defined = Object.keys(own).some((key) => !ORDERING.has(key));
  let timing: Timing = { ease: "easeOut", ...own };
  if (!defined) {
    if (keyframes.length > 2) timing = { ...timing, type: "tween", duration: 0.8 };
    else if (name === "scale") {
      const target = keyframes[1];
      timing = { ...timing, type: "spring", stiffness: 550, damping: target === 0 ? 2 * Math.sqrt(550) : 30, restSpeed: 10 };
    } else if (TRANSFORMS.has(name)) timing = { ...timing, type: "spring", stiffness: 500, damping: 25, restSpeed: 10 };
    else timing = { ...timing, type: "tween", ease: [0.25, 0.1, 0.35, 1], duration: 0.3 };
  }
  return { delay: 0, repeat: 0, ...timing };
}

const MAX_SPRING_MS = 20000;
// Spring curves are drawn as straight pieces this many milliseconds long.
const SPRING_SAMPLE_MS = 10;
const SPRING_STEP_MS = 50;

/**
 * A spring from rest over `distance`, as progress from 0 to 1 against time, and the time it takes to settle: it
 * ends where it is both near its target and slow, which depends on how far it moves.
 */
export function springCurve(timing: Timing, distance: number): { durationMs: number; at: (ms: number) => number } {
  const stiffness = timing.stiffness ?? 100;
  const damping = timing.damping ?? 10;
  const mass = timing.mass ?? 1;
  const span = distance || 100;
  const granular = span < 5;
  const restSpeed = timing.restSpeed || (granular ? 0.01 : 2);
  const restDelta = timing.restDelta || (granular ? 0.005 : 0.5);
  const ratio = damping / (2 * Math.sqrt(stiffness * mass));
  const w0 = Math.sqrt(stiffness / mass);
  // Position (in units of the span) and speed (span per second) at t seconds.
  let motion: (t: number) => [number, number];
  if (ratio < 1) {
    const decay = ratio * w0;
    const wd = w0 * Math.sqrt(1 - ratio * ratio);
    const a = (decay * span) / wd;
    const sinC = decay * a + span * wd;
    const cosC = decay * span - a * wd;
    motion = (t) => {
      const env = Math.exp(-decay * t);
      const s = Math.sin(wd * t);
      const c = Math.cos(wd * t);
      return [span - env * (a * s + span * c), env * (sinC * s + cosC * c)];
    };
  } else if (ratio === 1) {
    const c = w0 * span;
    motion = (t) => {
      const env = Math.exp(-w0 * t);
      return [span - env * (span + c * t), env * w0 * c * t];
    };
  } else {
    const wd = w0 * Math.sqrt(ratio * ratio - 1);
    const decay = ratio * w0;
    const slow = decay - wd;
    const fast = decay + wd;
    const p = (decay * span) / wd;
    const sC = (span + p) / 2;
    const fC = (span - p) / 2;
    motion = (t) => [span - sC * Math.exp(-slow * t) - fC * Math.exp(-fast * t), slow * sC * Math.exp(-slow * t) + fast * fC * Math.exp(-fast * t)];
  }
  const done = (ms: number) => {
    const [x, v] = motion(ms / 1000);
    return Math.abs(v) <= restSpeed && Math.abs(span - x) <= restDelta;
  };
  let durationMs = 0;
  while (!done(durationMs) && durationMs < MAX_SPRING_MS) durationMs += SPRING_STEP_MS;
  // Wherever it is near and slow enough it shows at its target, as the library draws it.
  return { durationMs, at: (ms) => (ms >= durationMs || done(ms) ? 1 : motion(ms / 1000)[0] / span) };
}

/** A spring's progress over `distance` as points of a straight-piece curve, and its length in milliseconds. */
export function springProgress(timing: Timing, distance: number): { durationMs: number; points: { offset: number; progress: number }[] } {
  const curve = springCurve(timing, distance);
  const steps = Math.max(2, Math.round(curve.durationMs / SPRING_SAMPLE_MS));
  const points = [];
  for (let i = 0; i <= steps; i += 1) points.push({ offset: i / steps, progress: curve.at((curve.durationMs * i) / steps) });
  return { durationMs: Math.max(curve.durationMs, 1), points };
}

export interface PropertyAnimation {
  property: "opacity" | "translate" | "scale" | "rotate";
  keyframes: Keyframe[];
  options: KeyframeAnimationOptions;
}

function css(name: ValueName, value: number, other?: number): string {
  if (name === "opacity") return String(value);
  if (name === "rotate") return `${value}deg`;
  if (name === "scale") return String(value);
  return name === "x" ? `${value}px ${other ?? 0}px` : `${other ?? 0}px ${value}px`;
}

export function propertyOf(name: ValueName): PropertyAnimation["property"] {
  return name === "x" || name === "y" ? "translate" : name;
}

/**
 * One value's animation through `keyframes`, on the engine's own property for it (a move on `translate`, a scale
 * on `scale`, a turn on `rotate`), which compose in the order the library writes its transform in. `other` is the
 * other axis of a move, which stays where it is.
 */
export function valueAnimation(name: ValueName, keyframes: readonly number[], timing: Timing, other?: number): PropertyAnimation {
  const resolved = { delay: 0, repeat: 0, ...timing };
  const property = propertyOf(name);
  const base: KeyframeAnimationOptions = {
    delay: resolved.delay * 1000,
    fill: "both",
    iterations: resolved.repeat === Infinity ? Infinity : resolved.repeat + 1,
  };
  if (resolved.type === "spring" && keyframes.length === 2) {
    const [from, to] = keyframes as [number, number];
    const { durationMs, points } = springProgress(resolved, Math.abs(to - from));
    const frames = points.map(({ offset, progress }) => ({ offset, [property]: css(name, from + (to - from) * progress, other) }));
    return { property, keyframes: frames, options: { ...base, duration: durationMs, easing: "linear" } };
  }
  const ease = cssEase(resolved.ease ?? "easeOut");
  const last = keyframes.length - 1;
  const frames = keyframes.map((value, i) => ({ offset: last === 0 ? 1 : i / last, [property]: css(name, value, other), easing: ease }));
  return { property, keyframes: frames, options: { ...base, duration: (resolved.duration ?? 0.3) * 1000, easing: "linear" } };
}

function keyframesOf(value: number | readonly number[]): readonly number[] {
  return typeof value === "number" ? [value] : value;
}

/**
 * The animations that take an element from `from` (missing values: where it rests) to `to`. A value already at its
 * target does not move.
 */
export function animationsBetween(from: Values, to: Values, transition: Transition | undefined): PropertyAnimation[] {
  const animations: PropertyAnimation[] = [];
  const targetOf = (name: ValueName) => {
    const value = to[name];
    return value === undefined ? undefined : keyframesOf(value);
  };
  for (const name of VALUE_NAMES) {
    const target = targetOf(name);
    if (!target) continue;
    const start = from[name];
    const frames = target.length > 1 ? target : [start === undefined ? IDENTITY[name] : keyframesOf(start).at(-1)!, target[0]!];
    if (frames.every((value) => value === frames[0])) continue;
    const otherAxis = name === "x" ? finalOf(to.y ?? from.y) : name === "y" ? finalOf(to.x ?? from.x) : undefined;
    animations.push(valueAnimation(name, frames, resolveTiming(transition, name, frames), otherAxis));
  }
  return animations;
}

function finalOf(value: number | readonly number[] | undefined): number | undefined {
  return value === undefined ? undefined : keyframesOf(value).at(-1);
}

/** The inline style that holds an element at `values` (values at rest are left out). */
export function restingStyle(values: Values | undefined): Record<string, string> {
  const style: Record<string, string> = {};
  if (!values) return style;
  const final = (name: ValueName) => finalOf(values[name]);
  const opacity = final("opacity");
  if (opacity !== undefined && opacity !== 1) style.opacity = String(opacity);
  const x = final("x") ?? 0;
  const y = final("y") ?? 0;
  if (x !== 0 || y !== 0) style.translate = `${x}px ${y}px`;
  const scale = final("scale");
  if (scale !== undefined && scale !== 1) style.scale = String(scale);
  const rotate = final("rotate");
  if (rotate !== undefined && rotate !== 0) style.rotate = `${rotate}deg`;
  return style;
}
