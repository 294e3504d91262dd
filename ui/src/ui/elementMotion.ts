// One element's animated values: what it shows at rest, the engine animations moving it, and moves to new targets
// from wherever it is (also halfway through another move), a height of "auto" measured as the move starts.
import {
  IDENTITY,
  VALUE_NAMES,
  animationsBetween,
  cssOf,
  finalOf,
  propertyOf,
  styleOf,
  type Property,
  type Shown,
  type Transition,
  type ValueName,
  type Values,
} from "./animationCurves";

export function canAnimate(el: Element | null): el is HTMLElement {
  return !!el && typeof (el as HTMLElement).animate === "function";
}

// The values a property holds, from its computed text: a move's two axes, a scale's two factors.
function splitTop(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let part = "";
  for (const ch of text.trim()) {
    if (ch === "(") depth += 1;
    if (ch === ")") depth -= 1;
    if (ch === " " && depth === 0) {
      if (part) parts.push(part);
      part = "";
    } else part += ch;
  }
  if (part) parts.push(part);
  return parts;
}

function computedValue(style: CSSStyleDeclaration, name: ValueName): string | undefined {
  const property = propertyOf(name);
  const text = style.getPropertyValue(property);
  if (!text) return undefined;
  if (property === "translate") {
    const [x = "0px", y = "0px"] = text === "none" ? [] : splitTop(text);
    return name === "x" ? x : y;
  }
  if (property === "scale") {
    if (text === "none") return "1";
    const [sx, sy = sx] = splitTop(text);
    return name === "scaleY" ? sy : name === "scaleX" ? sx : sx === sy ? sx : undefined;
  }
  if (property === "rotate") return text === "none" ? "0deg" : splitTop(text).at(-1);
  return Number.isFinite(parseFloat(text)) ? text : undefined;
}

type Running = { animation: Animation; names: ValueName[] };

// Moves run from the input that started them (a click, a key), not from the first frame that draws them: the
// render between the two is not lost from the move, as with the animation library. One time for the whole task, so
// that moves started together stay together; a start more than MAX_START_DELAY_MS ago is taken from now instead,
// so a long render does not make the move jump.
const MAX_START_DELAY_MS = 40;
let lastInput = -Infinity;
let watchingInput = false;
function watchInput() {
  if (watchingInput || typeof window === "undefined") return;
  watchingInput = true;
  const seen = (event: Event) => (lastInput = event.timeStamp);
  for (const name of ["pointerdown", "pointerup", "click", "keydown", "touchend"]) window.addEventListener(name, seen, { capture: true, passive: true });
}
let taskStart: number | undefined;
function startOfTask(): number {
  if (taskStart === undefined) {
    const now = performance.now();
    taskStart = lastInput <= now && now - lastInput <= MAX_START_DELAY_MS ? lastInput : now;
    queueMicrotask(() => (taskStart = undefined));
  }
  return taskStart;
}

export class ElementMotion {
  /** What the element shows once its animations have ended. */
  shown: Shown;
  private readonly running = new Map<Property, Running>();

  constructor(
    private readonly el: HTMLElement,
    shown: Shown,
  ) {
    this.shown = { ...shown };
    watchInput();
  }

  /** Whether any animation that will end still moves the element. */
  get moving(): boolean {
    for (const { animation } of this.running.values()) if (animation.effect?.getTiming().iterations !== Infinity) return true;
    return false;
  }

  // Where a value is now: halfway through its move, where it rests, or where the element's own style puts it.
  private current(name: ValueName, style: CSSStyleDeclaration | null): string | undefined {
    const computed = () => (style ? computedValue(style, name) : undefined);
    if (this.running.has(propertyOf(name))) {
      const value = computed();
      if (value !== undefined) return value;
    }
    // A height at "auto" moves from the height it takes.
    if (this.shown[name] !== undefined && this.shown[name] !== "auto") return this.shown[name];
    return computed() ?? (IDENTITY[name] !== undefined ? cssOf(name, IDENTITY[name]!) : undefined);
  }

  /** Sets values at once, without a move. */
  set(values: Values) {
    const names = VALUE_NAMES.filter((name) => values[name] !== undefined);
    this.stop(names);
    for (const name of names) this.shown[name] = cssOf(name, finalOf(values[name])!);
    this.write(names);
  }

  /**
   * Moves the values of `to` from where they are (or from `from`), each on its transition. Answers once every move
   * has ended (at once where nothing moves); a move replaced by a later one before it ends answers too.
   */
  animate(to: Values, transition: Transition | undefined, from?: Values): Promise<void> {
    const el = this.el;
    const names = VALUE_NAMES.filter((name) => to[name] !== undefined);
    if (names.length === 0) return Promise.resolve();
    const style = canAnimate(el) ? getComputedStyle(el) : null;
    // The values moved, and the other axis of a move or a scale they compose with.
    const wanted = new Set<ValueName>(names);
    if (wanted.has("x") || wanted.has("y")) ["x", "y"].forEach((n) => wanted.add(n as ValueName));
    if (names.some((n) => n.startsWith("scale"))) ["scale", "scaleX", "scaleY"].forEach((n) => wanted.add(n as ValueName));
    const start: Shown = {};
    for (const name of wanted) {
      const given = from ? finalOf(from[name]) : undefined;
      const value = given !== undefined ? cssOf(name, given) : this.current(name, style);
      if (value !== undefined) start[name] = value;
    }
    const target: Values = { ...to };
    this.stop(names);
    if (to.height === "auto") {
      // The height it takes at rest, measured where nothing holds it.
      el.style.height = "auto";
      target.height = `${el.offsetHeight}px`;
    }
    for (const name of names) this.shown[name] = cssOf(name, finalOf(to[name])!);
    if (!canAnimate(el)) {
      this.write(names);
      return Promise.resolve();
    }
    // The resting style of the other axis is the one the move composes with.
    const played = animationsBetween(start, target, transition).map((spec) => {
      const animation = el.animate(spec.keyframes, spec.options);
      animation.startTime = startOfTask();
      const moved = names.filter((name) => propertyOf(name) === spec.property);
      this.running.set(spec.property, { animation, names: moved });
      return { animation, property: spec.property };
    });
    this.write(names);
    const endings = played.map(({ animation, property }) =>
      animation.finished.then(
        () => {
          if (this.running.get(property)?.animation !== animation) return;
          this.running.delete(property);
          animation.cancel();
        },
        () => {},
      ),
    );
    return Promise.all(endings).then(() => {});
  }

  /** Stops the moves of `names` (all of them without), leaving each where it rests. */
  stop(names: readonly ValueName[] = VALUE_NAMES) {
    for (const name of names) {
      const property = propertyOf(name);
      const running = this.running.get(property);
      if (!running) continue;
      this.running.delete(property);
      running.animation.cancel();
    }
  }

  // The resting style of the values' properties, written while their animations (filling both ends) hold them.
  private write(names: readonly ValueName[]) {
    const style = styleOf(this.shown);
    const properties = new Set(names.map(propertyOf));
    for (const property of properties) this.el.style.setProperty(property, style[property] ?? "");
  }
}
