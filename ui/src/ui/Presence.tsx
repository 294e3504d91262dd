// Children that enter and leave with their animations: `Presence` keeps a removed child in place until its
// `Animated` elements have played their exits (`mode="wait"`: the next child enters once the last has left;
// `mode="popLayout"`: a leaving child is taken out of the flow at once; `initial={false}`: what its first render
// shows appears at once).
import {
  Children,
  createContext,
  isValidElement,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useReducer,
  useRef,
  type Key,
  type ReactElement,
  type ReactNode,
} from "react";

export type PresenceMode = "sync" | "wait" | "popLayout";

export interface PresenceState {
  present: boolean;
  /**
   * False while the presence has rendered only once under `initial={false}`: what mounts then shows without an
   * entrance (its endless loops held too); what mounts after any later render of the presence enters.
   */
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

/** The nearest presence child's state. */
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
  const state = useMemo(() => ({ present, entrance, pop, register }), [present, entrance, pop, register]);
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
