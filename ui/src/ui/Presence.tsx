// Elements that enter and leave with the engine's own animations, so that the first screen needs no animation
// library: `Presence` keeps a removed child in place until its `Animated` elements have played their exit, and
// `Animated` plays its entrance, its endless loops and its exit as the signed-in screens' library does with the same
// settings (`mode="wait"`: the next child enters once the last has left; `initial={false}`: the children of the
// first render show at once; `mode="popLayout"`: a leaving child is taken out of the flow at once).
import {
  Children,
  createContext,
  createElement,
  isValidElement,
  useCallback,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  type CSSProperties,
  type HTMLAttributes,
  type Key,
  type ReactElement,
  type ReactNode,
  type Ref,
} from "react";
import { animationsBetween, cssEase, restingStyle, springProgress, type PropertyAnimation, type Transition, type Values } from "./animationCurves";

export type PresenceMode = "sync" | "wait" | "popLayout";

interface PresenceState {
  present: boolean;
  /** False for the children of a presence's first render with `initial={false}`: they show without an entrance. */
  entrance: boolean;
  pop: boolean;
  /** Counts an element the child waits for as it leaves: `pending` while its exit plays, `done` once played. */
  register: (id: string) => PresenceMember;
}

export interface PresenceMember {
  pending: () => void;
  done: () => void;
  leave: () => void;
}

const PresenceContext = createContext<PresenceState | null>(null);

/** The nearest presence child's state, for elements animated by other means to take part in its exit. */
export function usePresenceState(): PresenceState | null {
  return useContext(PresenceContext);
}

// The children that show, each under its key (a child without one takes its place's).
function keyedChildren(children: ReactNode): ReactElement[] {
  return Children.toArray(children).filter(isValidElement);
}

function PresenceChild({ present, entrance, pop, onLeft, children }: { present: boolean; entrance: boolean; pop: boolean; onLeft: () => void; children: ReactNode }) {
  const pending = useRef(new Map<string, boolean>());
  const left = useRef(onLeft);
  left.current = onLeft;
  const presentRef = useRef(present);
  presentRef.current = present;
  const settle = useCallback(() => {
    if (presentRef.current) return;
    for (const done of pending.current.values()) if (!done) return;
    left.current();
  }, []);
  const register = useCallback(
    (id: string): PresenceMember => {
      pending.current.set(id, true);
      const mark = (done: boolean) => {
        if (pending.current.has(id)) pending.current.set(id, done);
        settle();
      };
      return {
        pending: () => mark(false),
        done: () => mark(true),
        leave: () => {
          pending.current.delete(id);
          settle();
        },
      };
    },
    [settle],
  );
  // As the child starts to leave, every element is waited for until it says its exit has played.
  const wasPresent = useRef(present);
  if (wasPresent.current !== present) {
    wasPresent.current = present;
    if (!present) for (const id of pending.current.keys()) pending.current.set(id, false);
  }
  // The entrance is decided once, as the child mounts.
  const [firstEntrance] = useReducer((x: boolean) => x, entrance);
  const state = useMemo(() => ({ present, entrance: firstEntrance, pop, register }), [present, firstEntrance, pop, register]);
  // A child with nothing to play leaves at once (after its elements have had their say in this commit).
  useEffect(() => {
    if (!present) settle();
  }, [present, settle]);
  return <PresenceContext.Provider value={state}>{children}</PresenceContext.Provider>;
}

export function Presence({ children, mode = "sync", initial = true }: { children?: ReactNode; mode?: PresenceMode; initial?: boolean }) {
  const present = keyedChildren(children);
  const presentKeys = new Set<Key | null>(present.map((child) => child.key));
  const firstRender = useRef(true);
  // What the last commit showed, and the leaving children among them.
  const shown = useRef<ReactElement[]>([]);
  const leaving = useRef(new Map<Key | null, ReactElement>());
  const [, rerender] = useReducer((n: number) => n + 1, 0);

  const nextLeaving = new Map(leaving.current);
  for (const child of shown.current) {
    if (!presentKeys.has(child.key) && !nextLeaving.has(child.key)) nextLeaving.set(child.key, child);
  }
  for (const key of [...nextLeaving.keys()]) if (presentKeys.has(key)) nextLeaving.delete(key);

  let rendered: ReactElement[];
  if (mode === "wait" && nextLeaving.size > 0) {
    // Nothing new enters while a child leaves.
    rendered = shown.current
      .filter((child) => presentKeys.has(child.key) || nextLeaving.has(child.key))
      .map((child) => present.find((p) => p.key === child.key) ?? child);
  } else {
    rendered = [...present];
    shown.current.forEach((child, index) => {
      if (nextLeaving.has(child.key) && !rendered.some((r) => r.key === child.key)) rendered.splice(Math.min(index, rendered.length), 0, child);
    });
  }
  const entrance = !(firstRender.current && !initial);

  useLayoutEffect(() => {
    firstRender.current = false;
    shown.current = rendered;
    leaving.current = nextLeaving;
  });

  return (
    <>
      {rendered.map((child) => (
        <PresenceChild
          key={child.key}
          present={presentKeys.has(child.key)}
          entrance={entrance}
          pop={mode === "popLayout"}
          onLeft={() => {
            if (!leaving.current.has(child.key)) return;
            leaving.current.delete(child.key);
            shown.current = shown.current.filter((c) => c.key !== child.key);
            rerender();
          }}
        >
          {child}
        </PresenceChild>
      ))}
    </>
  );
}

type Tag = "div" | "form";

export type AnimatedProps = Omit<HTMLAttributes<HTMLElement>, "style"> & {
  as?: Tag;
  initial?: Values | false;
  animate?: Values;
  exit?: Values;
  transition?: Transition;
  /** Moves (and resizes) from where it was to where a render puts it, on the transition's curve. */
  layout?: boolean;
  style?: CSSProperties;
  onSubmit?: React.FormEventHandler<HTMLFormElement>;
};

// A finished move hands the element back to its resting style, which holds where the move ends.
function restWhenFinished(animations: Animation[]) {
  const finishing = animations.filter((a) => a.effect?.getTiming().iterations !== Infinity);
  void Promise.all(finishing.map((a) => a.finished)).then(
    () => finishing.forEach((a) => a.cancel()),
    () => {},
  );
}

function canAnimate(el: Element | null): el is HTMLElement {
  return !!el && typeof (el as HTMLElement).animate === "function";
}

function play(el: HTMLElement, animations: PropertyAnimation[]): Animation[] {
  return animations.map(({ keyframes, options }) => el.animate(keyframes, options));
}

// Values as the element shows them now, for an entrance or exit that starts halfway through the other.
function currentValues(el: HTMLElement): Values {
  const style = getComputedStyle(el);
  const values: Values = {};
  const opacity = parseFloat(style.opacity);
  if (Number.isFinite(opacity)) values.opacity = opacity;
  const [x, y] = (style.translate || "").split(" ").map(parseFloat);
  if (x !== undefined && Number.isFinite(x)) values.x = x;
  if (y !== undefined && Number.isFinite(y)) values.y = y;
  const scale = parseFloat(style.scale);
  if (Number.isFinite(scale)) values.scale = scale;
  const rotate = parseFloat(style.rotate);
  if (Number.isFinite(rotate)) values.rotate = rotate;
  return values;
}

export function Animated({ as = "div", initial, animate, exit, transition, layout, style, children, ...rest }: AnimatedProps) {
  const presence = useContext(PresenceContext);
  const id = useId();
  const ref = useRef<HTMLElement | null>(null);
  const running = useRef<Animation[]>([]);
  const mounted = useRef(false);
  const exiting = useRef(false);
  const report = useRef<PresenceMember | null>(null);
  const popped = useRef<CSSProperties | null>(null);
  const layoutFrom = useRef<DOMRect | null>(null);
  const layoutAnimation = useRef<Animation | null>(null);
  const present = presence?.present ?? true;
  const entrance = presence?.entrance ?? true;

  // A leaving child of a popping presence keeps its box where it is, out of the flow.
  if (!present && presence?.pop && !popped.current && ref.current) {
    const el = ref.current;
    popped.current = { position: "absolute", top: el.offsetTop, left: el.offsetLeft, width: el.offsetWidth, height: el.offsetHeight };
  }
  if (present) popped.current = null;
  // Where a render finds the element, to move it from there once the commit has placed it.
  if (layout && ref.current && mounted.current) layoutFrom.current = ref.current.getBoundingClientRect();

  const stop = () => {
    for (const animation of running.current) animation.cancel();
    running.current = [];
  };

  useLayoutEffect(() => {
    if (!presence) return;
    report.current = presence.register(id);
    return () => {
      report.current?.leave();
      report.current = null;
    };
  }, [presence?.register, id]);

  // The entrance, and any endless loop `animate` holds.
  useLayoutEffect(() => {
    const el = ref.current;
    mounted.current = true;
    // Without an entrance (a first render's child under `initial={false}`) nothing plays, loops included.
    if (!canAnimate(el) || !animate || !entrance || initial === false) return;
    running.current = play(el, animationsBetween(initial ?? {}, animate, transition));
    restWhenFinished(running.current);
    return stop;
  }, []);

  // The exit, and a return before it has finished.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!presence) return;
    if (present) {
      if (!exiting.current) return;
      exiting.current = false;
      report.current?.done();
      if (!canAnimate(el) || !animate) return stop();
      const from = currentValues(el);
      stop();
      running.current = play(el, animationsBetween(from, animate, transition));
      restWhenFinished(running.current);
      return;
    }
    if (exiting.current) return;
    exiting.current = true;
    if (!exit || !canAnimate(el)) return report.current?.done();
    const from = currentValues(el);
    stop();
    report.current?.pending();
    const animations = play(el, animationsBetween(from, exit, transition));
    running.current = animations;
    const reportNow = report.current;
    void Promise.all(animations.map((a) => a.finished)).then(
      () => {
        if (exiting.current) reportNow?.done();
      },
      () => {},
    );
  }, [present]);

  // A move from where the last render left it.
  useLayoutEffect(() => {
    const el = ref.current;
    const from = layoutFrom.current;
    layoutFrom.current = null;
    if (!layout || !from || !canAnimate(el) || !present) return;
    layoutAnimation.current?.cancel();
    const to = el.getBoundingClientRect();
    const dx = from.left + from.width / 2 - (to.left + to.width / 2);
    const dy = from.top + from.height / 2 - (to.top + to.height / 2);
    const sx = to.width > 0 ? from.width / to.width : 1;
    const sy = to.height > 0 ? from.height / to.height : 1;
    if (Math.abs(dx) < 0.5 && Math.abs(dy) < 0.5 && Math.abs(sx - 1) < 0.005 && Math.abs(sy - 1) < 0.005) return;
    // The library runs a layout move as a progress from 0 to 1000, whose spring settles by that scale.
    const timing = resolveLayoutTiming(transition);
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
    layoutAnimation.current = el.animate(frames, { duration: durationMs, delay: (timing.delay ?? 0) * 1000, easing: "linear", fill: "both" });
    restWhenFinished([layoutAnimation.current]);
  });

  const setRef = useCallback((el: HTMLElement | null) => {
    ref.current = el;
  }, []);
  // The entrance's first frame is the animation's own, set before the first paint.
  const resting = restingStyle(animate);
  return createElement(as, {
    ...rest,
    ref: setRef as Ref<HTMLElement>,
    style: { ...style, ...resting, ...popped.current },
    children,
  });
}

const LAYOUT_SPAN = 1000;

// The layout move takes the element's own transition, or the library's default spring for a move.
function resolveLayoutTiming(transition: Transition | undefined) {
  if (transition && Object.keys(transition).some((key) => key !== "delay" && key !== "repeat")) return { delay: 0, repeat: 0, ...transition };
  return { delay: 0, repeat: 0, type: "spring" as const, stiffness: 500, damping: 25, restSpeed: 10 };
}
