import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createGeneratorEasing, getDefaultTransition, spring } from "motion";
import { AuthLayout } from "../auth/AuthLayout";
import { stepMotion } from "../auth/AuthParts";
import { animationsBetween, resolveTiming, springProgress } from "./animationCurves";
import { CPU_PAINTING_CLASS } from "./motionPolicy";
import { Animated } from "./Animated";
import { Presence, type PresenceMode } from "./Presence";

// The engine's Web Animations, stood in for: each call is kept, and finishes when the test says so.
interface Played {
  target: HTMLElement;
  keyframes: Keyframe[];
  options: KeyframeAnimationOptions;
  finish: () => void;
  cancelled: boolean;
  startTime?: number;
}
let played: Played[] = [];

beforeEach(() => {
  played = [];
  (HTMLElement.prototype as unknown as { animate: unknown }).animate = function (this: HTMLElement, keyframes: Keyframe[], options: KeyframeAnimationOptions) {
    let finish = () => {};
    const finished = new Promise<void>((resolve) => (finish = resolve));
    const entry: Played = { target: this, keyframes, options, finish, cancelled: false };
    played.push(entry);
    return {
      finished,
      cancel: () => {
        entry.cancelled = true;
      },
      effect: { getTiming: () => ({ iterations: options.iterations }) },
      set startTime(at: number) {
        entry.startTime = at;
      },
    };
  };
});

afterEach(() => {
  cleanup();
  delete (HTMLElement.prototype as unknown as { animate?: unknown }).animate;
  document.documentElement.classList.remove(CPU_PAINTING_CLASS);
  vi.unstubAllGlobals();
});

const on = (testid: string) => played.filter((p) => p.target.dataset.testid === testid && !p.cancelled);
const finishAll = async (testid: string) => {
  await act(async () => {
    for (const p of on(testid)) p.finish();
  });
};
const values = (p: Played) => p.keyframes.map((k) => k[Object.keys(k).find((key) => key !== "offset" && key !== "easing")!]);

function Step({ name, first }: { name: string; first: boolean }) {
  return (
    <Animated key={name} data-testid={name} {...stepMotion(first)}>
      {name}
    </Animated>
  );
}

function Steps({ step, mode = "wait", initial }: { step: string; mode?: PresenceMode; initial?: boolean }) {
  return (
    <Presence mode={mode} initial={initial}>
      <Step key={step} name={step} first={step === "email"} />
    </Presence>
  );
}

describe("Presence in wait mode", () => {
  it("shows the first render's child at once under initial={false}, then lets the old child leave before the next enters", async () => {
    const view = render(<Steps step="email" initial={false} />);
    expect(screen.getByTestId("email")).toBeTruthy();
    expect(played).toEqual([]);

    view.rerender(<Steps step="password" initial={false} />);
    // The old step plays its exit and is still there; the next is not yet.
    expect(screen.getByTestId("email")).toBeTruthy();
    expect(screen.queryByTestId("password")).toBeNull();
    const exit = on("email");
    expect(exit.map((p) => [Object.keys(p.keyframes[0]!).find((k) => k !== "offset" && k !== "easing"), values(p)])).toEqual([
      ["opacity", ["1", "0"]],
      ["translate", ["0px 0px", "20px 0px"]],
    ]);
    for (const p of exit) {
      expect(p.options.duration).toBe(300);
      expect(p.keyframes[0]!.easing).toBe("cubic-bezier(0, 0, 0.58, 1)");
    }

    await finishAll("email");
    expect(screen.queryByTestId("email")).toBeNull();
    expect(screen.getByTestId("password")).toBeTruthy();
    const entrance = on("password");
    expect(entrance.map(values)).toEqual([
      ["0", "1"],
      ["20px 0px", "0px 0px"],
    ]);
    expect(entrance.every((p) => p.options.duration === 300 && p.options.fill === "both")).toBe(true);
  });

  it("plays the first child's entrance when initial is left true, and lets a child that comes back stay", async () => {
    const view = render(<Steps step="email" />);
    expect(on("email").map(values)).toEqual([
      ["0", "1"],
      ["-20px 0px", "0px 0px"],
    ]);
    await finishAll("email");
    view.rerender(<Steps step="password" />);
    expect(on("email")).toHaveLength(2);
    view.rerender(<Steps step="email" />);
    // Back before its exit ended: the exit is dropped, it moves back to rest and never leaves.
    expect(played.filter((p) => p.target.dataset.testid === "email" && p.cancelled).length).toBeGreaterThanOrEqual(2);
    await act(async () => {
      for (const p of played) p.finish();
    });
    expect(screen.getByTestId("email")).toBeTruthy();
    expect(screen.queryByTestId("password")).toBeNull();
  });

  it("waits for every element of the leaving child, those without an exit at once", async () => {
    const Tree = ({ show }: { show: "a" | "b" }) => (
      <Presence mode="wait" initial={false}>
        {show === "a" ? (
          <div key="a">
            <Animated data-testid="still" animate={{ opacity: 1 }} />
            <Animated data-testid="leaving" animate={{ opacity: 1 }} exit={{ opacity: 0 }} transition={{ duration: 0.2 }} />
          </div>
        ) : (
          <Animated key="b" data-testid="b" initial={{ opacity: 0 }} animate={{ opacity: 1 }} />
        )}
      </Presence>
    );
    const view = render(<Tree show="a" />);
    view.rerender(<Tree show="b" />);
    expect(on("still")).toEqual([]);
    expect(screen.getByTestId("still")).toBeTruthy();
    await finishAll("leaving");
    expect(screen.queryByTestId("still")).toBeNull();
    // The library's own fade where a value has no transition: 0.3 s on its shallow ease.
    expect(on("b").map((p) => [p.options.duration, p.keyframes[0]!.easing])).toEqual([[300, "cubic-bezier(0.25, 0.1, 0.35, 1)"]]);
  });

  it("removes a child at once where nothing plays (no engine animations)", () => {
    delete (HTMLElement.prototype as unknown as { animate?: unknown }).animate;
    const view = render(<Steps step="email" initial={false} />);
    view.rerender(<Steps step="password" initial={false} />);
    expect(screen.queryByTestId("email")).toBeNull();
    expect(screen.getByTestId("password")).toBeTruthy();
  });
});

describe("Presence in sync mode", () => {
  it("lets several children leave together while the rest stay", async () => {
    const List = ({ keys }: { keys: string[] }) => (
      <Presence>
        {keys.map((key) => (
          <Animated key={key} data-testid={key} initial={{ opacity: 0, y: -20, scale: 0.95 }} animate={{ opacity: 1, y: 0, scale: 1 }} exit={{ opacity: 0, y: -10 }} transition={{ duration: 0.2 }} />
        ))}
      </Presence>
    );
    const view = render(<List keys={["a", "b", "c"]} />);
    expect(on("a").map(values)).toEqual([
      ["0", "1"],
      ["0px -20px", "0px 0px"],
      ["0.95", "1"],
    ]);
    view.rerender(<List keys={["b"]} />);
    expect(on("a").length + on("c").length).toBeGreaterThan(0);
    expect(screen.getByTestId("a")).toBeTruthy();
    await finishAll("a");
    expect(screen.queryByTestId("a")).toBeNull();
    expect(screen.getByTestId("c")).toBeTruthy();
    await finishAll("c");
    expect(screen.queryByTestId("c")).toBeNull();
    expect(screen.getByTestId("b")).toBeTruthy();
  });
});

describe("the art pane's rings", () => {
  const preferReducedMotion = (reduce: boolean) =>
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduce && query.includes("reduce"), media: query, addEventListener() {}, removeEventListener() {} }));
  const rings = () => played.filter((p) => p.options.iterations === Infinity);

  it.each([
    { reduce: false, cpu: false, turning: true },
    { reduce: true, cpu: false, turning: false },
    { reduce: false, cpu: true, turning: false },
  ])("reduced motion $reduce, CPU painting $cpu: turning $turning, the entrance plays either way", ({ reduce, cpu, turning }) => {
    preferReducedMotion(reduce);
    document.documentElement.classList.toggle(CPU_PAINTING_CLASS, cpu);
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1100 });
    render(
      <Presence>
        <div key="auth">
          <AuthLayout>form</AuthLayout>
        </div>
      </Presence>,
    );
    if (turning) {
      expect(rings().map((p) => [Object.keys(p.keyframes[0]!)[1], values(p), p.options.duration, p.keyframes[0]!.easing])).toEqual([
        ["scale", ["1", "1.1", "1"], 20000, "cubic-bezier(0, 0, 0.58, 1)"],
        ["rotate", ["0deg", "360deg"], 20000, "linear"],
        ["scale", ["1", "1.2", "1"], 25000, "cubic-bezier(0, 0, 0.58, 1)"],
        ["rotate", ["0deg", "-360deg"], 25000, "linear"],
      ]);
    } else expect(rings()).toEqual([]);
    const entrance = played.filter((p) => p.options.delay === 500);
    expect(entrance.map((p) => [values(p), p.options.duration])).toEqual([
      [["0", "1"], 800],
      [["0px 20px", "0px 0px"], 800],
    ]);
  });

  it("stand still, with no entrance, in a presence's first child under initial={false}", () => {
    preferReducedMotion(false);
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1100 });
    render(
      <Presence initial={false}>
        <div key="auth">
          <AuthLayout>form</AuthLayout>
        </div>
      </Presence>,
    );
    expect(played).toEqual([]);
  });
});

describe("the curves", () => {
  // The library's own spring, as it turns one into an easing over the distance a value moves.
  it.each([1, 20, 0.05, 1000])("a spring over %s follows the library's curve and settles when it does", (distance) => {
    const options = { type: "spring" as const, stiffness: 300, damping: 25 };
    const theirs = createGeneratorEasing({ ...options, keyframes: [0, distance] } as never, distance, spring);
    const ours = springProgress(options, distance);
    expect(ours.durationMs).toBe(theirs.duration * 1000);
    for (const { offset, progress } of ours.points) expect(progress).toBeCloseTo(theirs.ease(offset), 6);
  });

  it.each([
    ["opacity", [0, 1]],
    ["x", [0, 20]],
    ["scale", [0.95, 1]],
    ["scale", [1, 0]],
    ["rotate", [1, 1.1, 1]],
  ] as const)("without a transition %s takes the library's default for it", (name, keyframes) => {
    const theirs = getDefaultTransition(name, { keyframes: [...keyframes] } as never) as Record<string, unknown>;
    const ours = resolveTiming(undefined, name, keyframes) as unknown as Record<string, unknown>;
    for (const [key, value] of Object.entries(theirs)) expect([key, ours[key]]).toEqual([key, value === "keyframes" ? "tween" : value]);
  });

  it("a spring transition moves every value on its own settling time, as the library's does", () => {
    const animations = animationsBetween({ opacity: 0, y: -20, scale: 0.95 }, { opacity: 1, y: 0, scale: 1 }, { type: "spring", damping: 25, stiffness: 300 });
    const durations = animations.map((a) => a.options.duration);
    expect(durations).toEqual([1, 20, 0.05].map((distance) => springProgress({ stiffness: 300, damping: 25 }, distance).durationMs));
    expect(animations.map((a) => a.keyframes.at(-1)![a.property])).toEqual(["1", "0px 0px", "1"]);
  });
});

describe("Presence in popLayout mode", () => {
  it("takes a leaving child out of the flow at once and moves the others from where they stood", async () => {
    // The engine's layout, stood in for: b stands below a while a is in the flow.
    const inFlow = () => {
      const a = document.querySelector<HTMLElement>("[data-testid=a]");
      return !!a && a.style.position !== "absolute";
    };
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const top = this.dataset.testid === "b" && inFlow() ? 60 : 0;
      return { left: 0, top, width: 300, height: 50, right: 300, bottom: top + 50, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
    const Stack = ({ keys }: { keys: string[] }) => (
      <Presence mode="popLayout">
        {keys.map((key) => (
          <Animated key={key} data-testid={key} layout initial={{ opacity: 0 }} animate={{ opacity: 1 }} exit={{ opacity: 0 }} transition={{ type: "spring", damping: 25, stiffness: 300 }} />
        ))}
      </Presence>
    );
    const view = render(<Stack keys={["a", "b"]} />);
    played = [];
    view.rerender(<Stack keys={["b"]} />);
    expect(screen.getByTestId("a").style.position).toBe("absolute");
    const move = on("b").find((p) => "transform" in p.keyframes[0]!);
    expect(move?.keyframes[0]!.transform).toBe("translate(0px, 60px) scale(1, 1)");
    expect(move?.keyframes.at(-1)!.transform).toBe("translate(0px, 0px) scale(1, 1)");
    expect(move?.options.duration).toBe(springProgress({ damping: 25, stiffness: 300 }, 1000).durationMs);
    await finishAll("a");
    expect(screen.queryByTestId("a")).toBeNull();
  });
});

describe("an Animated element outside a presence", () => {
  const press = { whileTap: { scale: 0.98 }, animate: { opacity: 1 }, transition: { duration: 0.1 } };
  // The test document has no PointerEvent: a mouse event with the pointer's fields.
  const pointer = (type: string, button: number) => Object.assign(new MouseEvent(type, { bubbles: true, button }), { pointerType: "mouse", isPrimary: true });

  it("takes its pressed look while the primary pointer is down, released anywhere, and by Enter", async () => {
    render(<Animated as="button" data-testid="b" {...press} />);
    const button = screen.getByTestId("b");
    // Each move's goal, those a later move cut short included.
    const scales = () => played.filter((p) => p.target === button && "scale" in p.keyframes[0]!).map((p) => p.keyframes.at(-1)!.scale);
    // A secondary button does not press it.
    act(() => void button.dispatchEvent(pointer("pointerdown", 2)));
    expect(scales()).toEqual([]);
    act(() => void button.dispatchEvent(pointer("pointerdown", 0)));
    act(() => void window.dispatchEvent(pointer("pointerup", 0)));
    act(() => void button.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "Enter" })));
    act(() => void button.dispatchEvent(new KeyboardEvent("keyup", { bubbles: true, key: "Enter" })));
    expect(scales()).toEqual(["0.98", "1", "0.98", "1"]);
  });

  it("moves only the values whose goal a new render changes, from where they stand", () => {
    const view = render(<Animated data-testid="m" initial={false} animate={{ opacity: 1, x: 0 }} transition={{ duration: 0.2 }} />);
    expect(on("m")).toEqual([]);
    view.rerender(<Animated data-testid="m" initial={false} animate={{ opacity: 1, x: 40 }} transition={{ duration: 0.2 }} />);
    expect(on("m").map((p) => [Object.keys(p.keyframes[0]!).filter((k) => k !== "offset" && k !== "easing"), p.keyframes.at(-1)!.translate])).toEqual([[["translate"], "40px 0px"]]);
    expect(on("m")[0]!.options.duration).toBe(200);
    // The same goal again plays nothing.
    view.rerender(<Animated data-testid="m" initial={false} animate={{ opacity: 1, x: 40 }} transition={{ duration: 0.2 }} />);
    expect(on("m")).toHaveLength(1);
  });
});

describe("a followed value", () => {
  it("heads for its target on the spring frame by frame, keeps its speed into a new target, and rests on it", async () => {
    const { followValue } = await import("./followValue");
    const { spring: ours } = await import("./springs");
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    const options = { stiffness: 400, damping: 40 };
    const value = followValue(0, options);
    const seen: number[] = [];
    value.subscribe((v) => seen.push(v));
    value.set(100);
    let now = 1000;
    const step = () => frames.shift()?.((now += 16));
    step();
    step();
    // The spring's own curve from 0 to 100, read 16 ms in.
    const curve = ours({ restDelta: 0.001, restSpeed: 0.01, ...options }, 0, 100, 0);
    expect(seen.at(-1)).toBeCloseTo(curve.at(16).value, 6);
    const moving = curve.at(16).velocity;
    expect(moving).toBeGreaterThan(0);
    value.set(0);
    step();
    // Turned back, it still moves up on the first frame: the speed it had goes on.
    expect(seen.at(-1)!).toBeGreaterThan(seen.at(-2)!);
    for (let i = 0; i < 500 && frames.length > 0; i++) step();
    expect(frames).toHaveLength(0);
    expect(value.get()).toBe(0);
  });
});

describe("when a move starts", () => {
  // An input the page saw `ago` ms before the move is started, on the page's clock.
  const inputAgo = (ago: number) => {
    const event = new MouseEvent("click", { bubbles: true });
    Object.defineProperty(event, "timeStamp", { value: performance.now() - ago });
    window.dispatchEvent(event);
    return event.timeStamp;
  };

  it.each([
    ["runs from the input that started it", 20, true],
    ["runs from now after a long render", 200, false],
  ])("%s", async (_name, ago, fromInput) => {
    // One element seen first, so that the page's inputs are watched.
    render(<Animated data-testid="seen" animate={{ opacity: 1 }} />);
    await act(async () => {});
    const at = inputAgo(ago);
    const before = performance.now();
    render(<Animated data-testid="m" initial={{ opacity: 0 }} animate={{ opacity: 1 }} />);
    const start = on("m")[0]!.startTime;
    if (fromInput) expect(start).toBe(at);
    else expect(start).toBeGreaterThanOrEqual(before);
  });
});
