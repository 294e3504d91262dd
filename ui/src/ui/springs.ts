// Springs as the page's animations draw them: a damped oscillator from a start value and speed to a target, set by
// its physics (stiffness, damping, mass) or by a duration and a bounce, and the moment it comes to rest.

export interface SpringOptions {
  stiffness?: number;
  damping?: number;
  mass?: number;
  /** Seconds; with `bounce`, sets the physics instead of stiffness and damping. */
  duration?: number;
  bounce?: number;
  restSpeed?: number;
  restDelta?: number;
}

const MAX_SPRING_MS = 20000;
const DURATION_STEP_MS = 50;

// A bounce of 0 is critically damped; towards 1 it approaches no damping, towards -1 infinite damping.
function dampingRatioOf(bounce: number): number {
  return bounce < 0 ? 1 / Math.max(1 + bounce, 0.05) : Math.max(1 - bounce, 0.05);
}

function newton(f: (x: number) => number, df: (x: number) => number, guess: number): number {
  let x = guess;
  for (let i = 1; i < 12; i += 1) x -= f(x) / df(x);
  return x;
}

// How much faster an overdamped spring's undamped frequency is than a critically damped one's that arrives as
// near its target by the same time.
function overdampedScale(ratio: number, criticalTime: number): number {
  if (!(ratio > 1)) return 1;
  const root = Math.sqrt(ratio * ratio - 1);
  const slow = ratio - root;
  const fast = ratio + root;
  const target = 2 * root * Math.exp(-criticalTime) * (1 + criticalTime);
  const found = newton(
    (t) => fast * Math.exp(-slow * t) - slow * Math.exp(-fast * t) - target,
    (t) => Math.exp(-fast * t) - Math.exp(-slow * t),
    criticalTime,
  );
  return found / criticalTime;
}

const NEAR = 0.001;

/** The physics of a spring that settles, from rest, by `durationS` with the given bounce. */
export function physicsForDuration(durationS: number, bounce = 0.3): { stiffness: number; damping: number } {
  const ratio = dampingRatioOf(bounce);
  const d = Math.min(10, Math.max(0.01, durationS));
  let f: (w: number) => number;
  let df: (w: number) => number;
  if (ratio < 1) {
    const envelope = (w: number) => NEAR - ((w * ratio) / (w * Math.sqrt(1 - ratio * ratio))) * Math.exp(-w * ratio * d);
    f = envelope;
    df = (w) => {
      const e = ratio * ratio * w * w * d;
      const g = w * w * Math.sqrt(1 - ratio * ratio);
      const sign = -envelope(w) + NEAR > 0 ? -1 : 1;
      return (sign * -e * Math.exp(-w * ratio * d)) / g;
    };
  } else {
    f = (w) => -NEAR + Math.exp(-w * d) * (w * d + 1);
    df = (w) => Math.exp(-w * d) * -w * d * d;
  }
  const critical = newton(f, df, 5 / d);
  const undamped = critical * overdampedScale(ratio, critical * d);
  const stiffness = undamped * undamped;
  const damping = ratio * 2 * Math.sqrt(stiffness);
  if (!(stiffness > 0 && stiffness < Infinity) || !(damping >= 0 && damping < Infinity)) return { stiffness: 100, damping: 10 };
  return { stiffness, damping };
}

export interface Spring {
  /** Position and speed (units per second) at `ms` after the start. */
  at(ms: number): { value: number; velocity: number };
  /** Whether it shows at its target from `ms` on. */
  done(ms: number): boolean;
  /** When it comes to rest (a spring set by its duration: when that has passed), within 20 s, on a 50 ms grid. */
  durationMs: number;
  /** Set by a duration: it starts from rest and ends exactly then. */
  timed: boolean;
}

function valid(value: number | undefined, zeroAllowed = false): number | undefined {
  return value !== undefined && (zeroAllowed ? value >= 0 : value > 0) && value < Infinity ? value : undefined;
}

/** A spring from `from` (moving at `velocity` units per second) to `to`. */
export function spring(options: SpringOptions, from: number, to: number, velocity = 0): Spring {
  let stiffness = valid(options.stiffness) ?? 100;
  let damping = valid(options.damping, true) ?? 10;
  const mass = valid(options.mass) ?? 1;
  const timed =
    valid(options.stiffness) === undefined &&
    valid(options.damping, true) === undefined &&
    valid(options.mass) === undefined &&
    (options.duration !== undefined || options.bounce !== undefined);
  const timedMs = timed ? Math.min(10, Math.max(0.01, options.duration ?? 0.8)) * 1000 : 0;
  if (timed) ({ stiffness, damping } = physicsForDuration(timedMs / 1000, options.bounce ?? 0.3));
  const delta = to - from;
  const granular = Math.abs(delta) < 5;
  const restSpeed = options.restSpeed || (granular ? 0.01 : 2);
  const restDelta = options.restDelta || (granular ? 0.005 : 0.5);
  // In units per millisecond; a spring set by its duration starts from rest.
  const v0 = timed ? 0 : velocity / 1000;
  const ratio = damping / (2 * Math.sqrt(stiffness * mass));
  const w0 = Math.sqrt(stiffness / mass) / 1000;
  const decay = ratio * w0;
  let position: (t: number) => number;
  let speed: (t: number) => number;
  if (ratio < 1) {
    const wd = w0 * Math.sqrt(1 - ratio * ratio);
    const a = (decay * delta - v0) / wd;
    const sinC = decay * a + delta * wd;
    const cosC = decay * delta - a * wd;
    position = (t) => to - Math.exp(-decay * t) * (a * Math.sin(wd * t) + delta * Math.cos(wd * t));
    speed = (t) => Math.exp(-decay * t) * (sinC * Math.sin(wd * t) + cosC * Math.cos(wd * t));
  } else if (ratio === 1) {
    const c = -v0 + w0 * delta;
    position = (t) => to - Math.exp(-w0 * t) * (delta + c * t);
    speed = (t) => Math.exp(-w0 * t) * (w0 * c * t + v0);
  } else {
    const wd = w0 * Math.sqrt(ratio * ratio - 1);
    const slow = decay - wd;
    const fast = decay + wd;
    // Past this a stiff overdamped spring snaps into place at the damping rate.
    const limit = wd < 1 || timed ? Infinity : 300 / wd;
    const decayAt = (rate: number, t: number) => Math.exp(t > limit ? (decay - rate) * limit - decay * t : -rate * t);
    const p = (decay * delta - v0) / wd;
    const s = (delta + p) / 2;
    const f = (delta - p) / 2;
    position = (t) => to - s * decayAt(slow, t) - f * decayAt(fast, t);
    speed = (t) => slow * s * decayAt(slow, t) + fast * f * decayAt(fast, t);
  }
  const done = (ms: number) => (timed ? ms >= timedMs : Math.abs(speed(ms) * 1000) <= restSpeed && Math.abs(to - position(ms)) <= restDelta);
  let durationMs = 0;
  while (!done(durationMs) && durationMs < MAX_SPRING_MS) durationMs += DURATION_STEP_MS;
  return {
    at: (ms) => (done(ms) ? { value: to, velocity: 0 } : { value: position(ms), velocity: speed(ms) * 1000 }),
    done,
    durationMs,
    timed,
  };
}
