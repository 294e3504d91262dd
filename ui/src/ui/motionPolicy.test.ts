import { afterEach, describe, expect, it, vi } from "vitest";
import { CPU_PAINTING_CLASS, decorativeMotionAllowed } from "./motionPolicy";

function preferReducedMotion(reduce: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduce && query.includes("reduce"), media: query }));
}

describe("decorativeMotionAllowed", () => {
  afterEach(() => {
    document.documentElement.classList.remove(CPU_PAINTING_CLASS);
    vi.unstubAllGlobals();
  });

  it.each([
    { cpu: false, reduce: false, allowed: true },
    { cpu: true, reduce: false, allowed: false },
    { cpu: false, reduce: true, allowed: false },
    { cpu: true, reduce: true, allowed: false },
  ])("painting on the CPU: $cpu, reduced motion: $reduce", ({ cpu, reduce, allowed }) => {
    if (cpu) document.documentElement.classList.add(CPU_PAINTING_CLASS);
    preferReducedMotion(reduce);
    expect(decorativeMotionAllowed()).toBe(allowed);
  });
});
