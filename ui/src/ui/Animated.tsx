// An element that moves with the engine's own animations: its entrance from `initial` to `animate`, a move to
// every new `animate`, the looks of `whileHover` and `whileTap`, its exit under a `Presence`, and with `layout` a
// glide from where the last render put it.
import {
  createElement,
  useCallback,
  useId,
  useLayoutEffect,
  useRef,
  type ButtonHTMLAttributes,
  type CSSProperties,
  type FormEventHandler,
  type HTMLAttributes,
  type Ref,
} from "react";
import { IDENTITY, VALUE_NAMES, shownOf, styleOf, type Target, type Transition, type ValueName, type Values } from "./animationCurves";
import { ElementMotion, canAnimate } from "./elementMotion";
import { watchGestures, type GestureState } from "./gestures";
import { useLayoutMove } from "./layoutMove";
import { usePresenceState, type PresenceMember } from "./Presence";

type Tag = "div" | "form" | "button" | "p" | "section" | "span";

export type AnimatedProps = Omit<HTMLAttributes<HTMLElement>, "style"> &
  Pick<ButtonHTMLAttributes<HTMLButtonElement>, "type" | "disabled"> & {
    as?: Tag;
    initial?: Target | false;
    animate?: Target;
    exit?: Target;
    transition?: Transition;
    whileHover?: Target;
    whileTap?: Target;
    /** Moves (and resizes) from where it was to where a render puts it, on the transition's curve. */
    layout?: boolean;
    style?: CSSProperties;
    ref?: Ref<HTMLElement>;
    onSubmit?: FormEventHandler<HTMLFormElement>;
  };

type Goal = { value: NonNullable<Values[ValueName]>; transition: Transition | undefined };

const names = (values: Values | undefined) => VALUE_NAMES.filter((name) => values?.[name] !== undefined);

function setRef(ref: Ref<HTMLElement> | undefined, el: HTMLElement | null) {
  if (typeof ref === "function") ref(el);
  else if (ref) (ref as { current: HTMLElement | null }).current = el;
}

// Moves each value of `goals` on its own transition, those that share one together.
function play(motion: ElementMotion, goals: Map<ValueName, Goal>, from?: Values): Promise<void> {
  const groups = new Map<Transition | undefined, Values>();
  for (const [name, goal] of goals) {
    const group = groups.get(goal.transition) ?? {};
    (group as Record<string, unknown>)[name] = goal.value;
    groups.set(goal.transition, group);
  }
  return Promise.all([...groups].map(([transition, values]) => motion.animate(values, transition, from))).then(() => {});
}

export function Animated({ as = "div", initial, animate, exit, transition, whileHover, whileTap, layout = false, style, ref: outerRef, children, ...rest }: AnimatedProps) {
  const presence = usePresenceState();
  const id = useId();
  const el = useRef<HTMLElement | null>(null);
  const motion = useRef<ElementMotion | null>(null);
  const report = useRef<PresenceMember | null>(null);
  const exiting = useRef(false);
  const gestures = useRef<GestureState>({ hover: false, tap: false });
  // What each value was last sent to, to move only those whose goal changes.
  const applied = useRef(new Map<ValueName, string>());
  const popped = useRef<CSSProperties | null>(null);
  const present = presence?.present ?? true;
  // Decided once, as it mounts: whether it enters, or shows its goal at once (its loops held too).
  const entrance = useRef<boolean | null>(null);
  if (entrance.current === null) entrance.current = (presence?.entrance ?? true) && initial !== false;
  const props = useRef({ initial, animate, exit, transition, whileHover, whileTap });
  props.current = { initial, animate, exit, transition, whileHover, whileTap };

  // Every value's goal: `animate`, under the looks of the gestures that are on (a press over a hover), and a value
  // a look no longer holds back where it rests without it.
  const goals = useCallback((): Map<ValueName, Goal> => {
    const p = props.current;
    const layers: Target[] = [];
    if (p.animate) layers.push(p.animate);
    if (p.whileHover && gestures.current.hover) layers.push(p.whileHover);
    if (p.whileTap && gestures.current.tap) layers.push(p.whileTap);
    const found = new Map<ValueName, Goal>();
    for (const layer of layers) for (const name of names(layer)) found.set(name, { value: layer[name]!, transition: layer.transition ?? p.transition });
    for (const name of applied.current.keys()) {
      if (found.has(name)) continue;
      const base = (p.initial ? p.initial[name] : undefined) ?? IDENTITY[name];
      if (base !== undefined) found.set(name, { value: base, transition: p.animate?.transition ?? p.transition });
    }
    return found;
  }, []);

  // Moves the values whose goal changed (those an exit holds wait for it).
  const follow = useCallback(() => {
    const engine = motion.current;
    if (!engine) return;
    const changed = new Map<ValueName, Goal>();
    for (const [name, goal] of goals()) {
      const key = JSON.stringify(goal.value);
      if (applied.current.get(name) === key) continue;
      if (exiting.current && props.current.exit?.[name] !== undefined) continue;
      applied.current.set(name, key);
      changed.set(name, goal);
    }
    if (changed.size > 0) void play(engine, changed);
  }, [goals]);

  // A leaving child of a popping presence keeps its box where it is, out of the flow.
  if (!present && presence?.pop && !popped.current && el.current) {
    const box = el.current;
    popped.current = { position: "absolute", top: box.offsetTop, left: box.offsetLeft, width: box.offsetWidth, height: box.offsetHeight };
  }
  if (present) popped.current = null;

  useLayoutEffect(() => {
    if (!presence) return;
    report.current = presence.register(id);
    return () => {
      report.current?.leave();
      report.current = null;
    };
  }, [presence?.register, id]);

  // The entrance, and the gestures' watch.
  useLayoutEffect(() => {
    const node = el.current!;
    const p = props.current;
    const engine = new ElementMotion(node, shownOf(entrance.current ? (p.initial as Values | undefined) : p.animate));
    motion.current = engine;
    const first = goals();
    for (const [name, goal] of first) applied.current.set(name, JSON.stringify(goal.value));
    if (entrance.current) void play(engine, first);
    const unwatch =
      p.whileHover || p.whileTap
        ? watchGestures(node, { hover: !!p.whileHover, tap: !!p.whileTap }, (state) => {
            gestures.current = state;
            follow();
          })
        : null;
    return () => {
      unwatch?.();
      engine.stop();
    };
  }, []);

  // A new `animate`.
  const animateKey = JSON.stringify(animate ?? null);
  const lastKey = useRef(animateKey);
  useLayoutEffect(() => {
    if (lastKey.current === animateKey) return;
    lastKey.current = animateKey;
    follow();
  }, [animateKey, follow]);

  // The exit, and a return before it has finished.
  useLayoutEffect(() => {
    const engine = motion.current;
    if (!presence || !engine) return;
    const leave = props.current.exit;
    if (present) {
      if (!exiting.current) return;
      exiting.current = false;
      report.current?.done();
      for (const name of names(leave)) applied.current.delete(name);
      follow();
      return;
    }
    if (exiting.current) return;
    exiting.current = true;
    if (!leave || names(leave).length === 0 || !canAnimate(el.current)) {
      if (leave) engine.set(leave);
      return report.current?.done();
    }
    report.current?.pending();
    const reportNow = report.current;
    void engine.animate(leave, leave.transition ?? props.current.transition).then(() => {
      if (exiting.current) reportNow?.done();
    });
  }, [present]);

  useLayoutMove(el, layout, transition, present);

  const attach = useCallback(
    (node: HTMLElement | null) => {
      el.current = node;
      setRef(outerRef, node);
    },
    [outerRef],
  );
  // The first render shows where the entrance starts (or, without one, the goal); later ones what the values rest at.
  const resting = styleOf(motion.current?.shown ?? shownOf(entrance.current ? (initial as Values | undefined) : animate));
  return createElement(as, { ...rest, ref: attach, style: { ...style, ...resting, ...popped.current }, children });
}
