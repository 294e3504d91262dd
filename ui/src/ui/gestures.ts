// Whether the pointer is over an element (a mouse or a pen, never a finger) and whether it is pressed: by the
// primary pointer, released anywhere, or by Enter while it has the focus (an element that takes presses is made
// focusable when it is not already).
export interface GestureState {
  hover: boolean;
  tap: boolean;
}

const FOCUSABLE = new Set(["BUTTON", "INPUT", "SELECT", "TEXTAREA", "A"]);

function primary(event: PointerEvent): boolean {
  return event.pointerType === "mouse" ? event.button === 0 : event.isPrimary !== false;
}

export function watchGestures(el: HTMLElement, kinds: { hover: boolean; tap: boolean }, onChange: (state: GestureState) => void): () => void {
  const state: GestureState = { hover: false, tap: false };
  const set = (kind: keyof GestureState, on: boolean) => {
    if (state[kind] === on) return;
    state[kind] = on;
    onChange({ ...state });
  };
  const offs: (() => void)[] = [];
  const on = <K extends keyof WindowEventMap>(target: EventTarget, name: K, handler: (event: WindowEventMap[K]) => void) => {
    target.addEventListener(name, handler as EventListener);
    offs.push(() => target.removeEventListener(name, handler as EventListener));
  };
  if (kinds.hover) {
    on(el, "pointerenter", (event) => event.pointerType !== "touch" && set("hover", true));
    on(el, "pointerleave", (event) => event.pointerType !== "touch" && set("hover", false));
  }
  if (kinds.tap) {
    if (!FOCUSABLE.has(el.tagName) && !el.hasAttribute("tabindex")) el.tabIndex = 0;
    const release = () => set("tap", false);
    on(el, "pointerdown", (event) => {
      if (!primary(event)) return;
      set("tap", true);
    });
    on(window, "pointerup", release);
    on(window, "pointercancel", release);
    on(el, "keydown", (event) => event.key === "Enter" && !event.repeat && set("tap", true));
    on(el, "keyup", (event) => event.key === "Enter" && release());
    on(el, "blur", release);
  }
  return () => offs.forEach((off) => off());
}
