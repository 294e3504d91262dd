// The page's animations as the engine runs them (Web Animations): the values they move, the engine property each
// moves on, their timings with the defaults each kind of value takes, and the keyframes of tweens and springs.
import { spring, type SpringOptions } from "./springs";

export type Ease = "linear" | "easeIn" | "easeOut" | "easeInOut" | readonly [number, number, number, number];

export interface Timing extends SpringOptions {
  /** Seconds; of a spring, with `bounce`, the time it takes. */
  duration?: number;
  /** Seconds. */
  delay?: number;
  ease?: Ease;
  repeat?: number;
  type?: "tween" | "spring";
}

/** A length: a number of pixels or a CSS length ("100%", "calc(50% - 24px)"); a height may also be "auto". */
export type Length = number | string;

export interface Values {
  opacity?: number | readonly number[];
  x?: Length | readonly number[];
  y?: Length | readonly number[];
  scale?: number | readonly number[];
  scaleX?: number | readonly number[];
  scaleY?: number | readonly number[];
  /** Degrees. */
  rotate?: number | readonly number[];
  width?: Length;
  height?: Length;
  left?: Length;
}

export type ValueName = keyof Values;
export type Transition = Timing & Partial<Record<ValueName, Timing>>;
/** Values to move to, with a transition of their own that wins over the element's. */
export type Target = Values & { transition?: Transition };

export const VALUE_NAMES: readonly ValueName[] = ["opacity", "x", "y", "scale", "scaleX", "scaleY", "rotate", "width", "height", "left"];
const TRANSFORMS = new Set<ValueName>(["x", "y", "scale", "scaleX", "scaleY", "rotate"]);
const LENGTHS = new Set<ValueName>(["x", "y", "width", "height", "left"]);
export const IDENTITY: Partial<Record<ValueName, number>> = { opacity: 1, x: 0, y: 0, scale: 1, scaleX: 1, scaleY: 1, rotate: 0 };

export type Property = "opacity" | "translate" | "scale" | "rotate" | "width" | "height" | "left";

export function propertyOf(name: ValueName): Property {
  if (name === "x" || name === "y") return "translate";
  if (name === "scaleX" || name === "scaleY") return "scale";
  return name;
}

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

/**
 * A value's timing with the defaults filled in: without settings of its own, a move or a turn springs (stiffness
 * 500, damping 25), a scale springs near critically, three keyframes or more take 0.8 s and anything else eases
 * over 0.3 s; with settings, a tween eases out over 0.3 s unless told otherwise.
 */
export function resolveTiming(transition: Transition | undefined, name: ValueName, keyframes: readonly unknown[]): Required<Pick<Timing, "delay" | "repeat">> & Timing {
  const own: Timing = { ...(transition?.[name] ?? transition ?? {}) };
  for (const key of VALUE_NAMES) delete (own as Record<string, unknown>)[key];
  const defined = Object.keys(own).some((key) => !ORDERING.has(key));
  let timing: Timing = { ease: "easeOut", ...own };
  if (!defined) {
    if (keyframes.length > 2) timing = { ...timing, type: "tween", duration: 0.8 };
    else if (name.startsWith("scale")) {
      const target = keyframes[1];
      timing = { ...timing, type: "spring", stiffness: 550, damping: target === 0 ? 2 * Math.sqrt(550) : 30, restSpeed: 10 };
    } else if (TRANSFORMS.has(name)) timing = { ...timing, type: "spring", stiffness: 500, damping: 25, restSpeed: 10 };
    else timing = { ...timing, type: "tween", ease: [0.25, 0.1, 0.35, 1], duration: 0.3 };
  }
  return { delay: 0, repeat: 0, ...timing };
}

// Spring curves are drawn as straight pieces this many milliseconds long.
const SPRING_SAMPLE_MS = 10;

/**
 * A spring from rest over `distance`, as progress from 0 to 1 against time, and the time it takes to settle: it
 * ends where it is both near its target and slow, which depends on how far it moves.
 */
export function springCurve(timing: Timing, distance: number): { durationMs: number; at: (ms: number) => number } {
  const span = distance || 100;
  const curve = spring(timing, 0, span);
  return { durationMs: curve.durationMs, at: (ms) => curve.at(ms).value / span };
}

/** A spring's progress over `distance` as points of a straight-piece curve, and its length in milliseconds. */
export function springProgress(timing: Timing, distance: number): { durationMs: number; points: { offset: number; progress: number }[] } {
  const curve = springCurve(timing, distance);
  const steps = Math.max(2, Math.round(curve.durationMs / SPRING_SAMPLE_MS));
  const points = [];
  for (let i = 0; i <= steps; i += 1) points.push({ offset: i / steps, progress: curve.at((curve.durationMs * i) / steps) });
  return { durationMs: Math.max(curve.durationMs, 1), points };
}

/** The CSS text of one value: lengths in pixels unless they carry a unit, turns in degrees. */
export function cssOf(name: ValueName, value: number | string): string {
  if (typeof value === "string") return value;
  if (name === "rotate") return `${value}deg`;
  return LENGTHS.has(name) ? `${value}px` : String(value);
}

const PLAIN = /^(-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?)(px|%|deg)?$/i;

function plain(text: string): { n: number; unit: string } | null {
  const found = PLAIN.exec(text.trim());
  return found ? { n: Number(found[1]), unit: (found[2] ?? "").toLowerCase() } : null;
}

/** The CSS text a fraction `p` of the way from `a` to `b` (CSS texts of one value); mixed units through calc(). */
export function mixCss(a: string, b: string, p: number): string {
  if (p === 0) return a;
  if (p === 1) return b;
  const from = plain(a);
  const to = plain(b);
  if (from && to) {
    const unit = from.unit === to.unit || to.n === 0 ? from.unit : from.n === 0 ? to.unit : null;
    if (unit !== null) return `${from.n + (to.n - from.n) * p}${unit}`;
  }
  return `calc(${a} * ${1 - p} + ${b} * ${p})`;
}

export interface PropertyAnimation {
  property: Property;
  keyframes: Keyframe[];
  options: KeyframeAnimationOptions;
}

/** Turns the CSS text of the animated value into the property's text (the other axis of a move or a scale kept). */
export type Compose = (value: string) => string;

/**
 * One value's animation through `keyframes` (CSS texts), on the engine's own property for it (a move on
 * `translate`, a scale on `scale`, a turn on `rotate`), which compose in the order the page writes its transforms
 * in. A spring between two keyframes springs over the distance between their numbers (100 where they have none).
 */
export function valueAnimation(name: ValueName, keyframes: readonly string[], timing: Timing, compose: Compose = (v) => v): PropertyAnimation {
  const resolved = { delay: 0, repeat: 0, ...timing };
  const property = propertyOf(name);
  const base: KeyframeAnimationOptions = {
    delay: resolved.delay * 1000,
    fill: "both",
    iterations: resolved.repeat === Infinity ? Infinity : resolved.repeat + 1,
  };
  if (resolved.type === "spring" && keyframes.length === 2) {
    const [from, to] = keyframes as [string, string];
    const distance = Math.abs(parseFloat(to) - parseFloat(from)) || 100;
    const { durationMs, points } = springProgress(resolved, distance);
    const frames = points.map(({ offset, progress }) => ({ offset, [property]: compose(mixCss(from, to, progress)) }));
    return { property, keyframes: frames, options: { ...base, duration: durationMs, easing: "linear" } };
  }
  const ease = cssEase(resolved.ease ?? "easeOut");
  const last = keyframes.length - 1;
  const frames = keyframes.map((value, i) => ({ offset: last === 0 ? 1 : i / last, [property]: compose(value), easing: ease }));
  return { property, keyframes: frames, options: { ...base, duration: (resolved.duration ?? 0.3) * 1000, easing: "linear" } };
}

function listOf(value: number | string | readonly number[]): readonly (number | string)[] {
  return typeof value === "object" ? value : [value];
}

/** The value a target ends on. */
export function finalOf(value: Values[ValueName]): number | string | undefined {
  return value === undefined ? undefined : listOf(value).at(-1);
}

/** A value as it shows, as CSS text, or undefined where the element is left to its own style. */
export type Shown = Partial<Record<ValueName, string>>;

/** Builds the text of `property` from the values shown, those `name` does not hold at rest. */
export function composer(name: ValueName, shown: Shown): Compose {
  if (name === "x") return (v) => `${v} ${shown.y ?? "0px"}`;
  if (name === "y") return (v) => `${shown.x ?? "0px"} ${v}`;
  if (name === "scaleX") return (v) => `${v} ${shown.scaleY ?? shown.scale ?? "1"}`;
  if (name === "scaleY") return (v) => `${shown.scaleX ?? shown.scale ?? "1"} ${v}`;
  return (v) => v;
}

/**
 * The animations that take an element from what it shows (`shown`; a value missing there: where it rests) to
 * `to`. A value already at its target does not move.
 */
export function animationsBetween(from: Shown | Values, to: Values, transition: Transition | undefined): PropertyAnimation[] {
  const shown = shownOf(from as Values);
  const animations: PropertyAnimation[] = [];
  const after: Shown = { ...shown };
  for (const name of VALUE_NAMES) {
    const final = finalOf(to[name]);
    if (final !== undefined) after[name] = cssOf(name, final);
  }
  for (const name of VALUE_NAMES) {
    const target = to[name];
    if (target === undefined) continue;
    const list = listOf(target);
    const start = shown[name] ?? (IDENTITY[name] !== undefined ? cssOf(name, IDENTITY[name]!) : undefined);
    if (start === undefined && list.length < 2) continue;
    const frames = list.length > 1 ? list.map((v) => cssOf(name, v)) : [start!, cssOf(name, list[0]!)];
    if (frames.every((value) => value === frames[0])) continue;
    const numbers = list.length > 1 ? list : [parseFloat(frames[0]!), list[0]];
    animations.push(valueAnimation(name, frames, resolveTiming(transition, name, numbers), composer(name, after)));
  }
  return animations;
}

/** The inline style that holds an element at `shown` (values at rest are left out). */
export function styleOf(shown: Shown): Record<string, string> {
  const style: Record<string, string> = {};
  const at = (name: ValueName) => shown[name];
  const opacity = at("opacity");
  if (opacity !== undefined && opacity !== "1") style.opacity = opacity;
  const x = at("x") ?? "0px";
  const y = at("y") ?? "0px";
  if (parseFloat(x) !== 0 || parseFloat(y) !== 0 || !plain(x) || !plain(y)) style.translate = `${x} ${y}`;
  const sx = at("scaleX") ?? at("scale") ?? "1";
  const sy = at("scaleY") ?? at("scale") ?? "1";
  if (sx !== "1" || sy !== "1") style.scale = sx === sy ? sx : `${sx} ${sy}`;
  const rotate = at("rotate");
  if (rotate !== undefined && parseFloat(rotate) !== 0) style.rotate = rotate;
  for (const name of ["width", "height", "left"] as const) {
    const value = at(name);
    if (value !== undefined && value !== "auto") style[name] = value;
  }
  return style;
}

/** What `values` show at rest, as CSS texts. */
export function shownOf(values: Values | undefined): Shown {
  const shown: Shown = {};
  if (!values) return shown;
  for (const name of VALUE_NAMES) {
    const final = finalOf(values[name]);
    if (final !== undefined) shown[name] = cssOf(name, final);
  }
  return shown;
}

/** The inline style that holds an element at `values` (values at rest are left out). */
export function restingStyle(values: Values | undefined): Record<string, string> {
  return styleOf(shownOf(values));
}
