import { cleanup, render } from "@testing-library/react";
import { twMerge as realMerge } from "tailwind-merge";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AuthViews } from "../auth/AuthViews";
import { ToastProvider } from "../feedback/Toast";
import { OssConfigProvider } from "../session/OssConfigProvider";
import { cn } from "./cn";
import { FIRST_SCREEN_CLASS_LISTS } from "./firstScreenClasses";
import { CPU_PAINTING_CLASS } from "./motionPolicy";

const merged = vi.hoisted(() => [] as string[]);
vi.mock("tailwind-merge", async (original) => {
  const real = await original<typeof import("tailwind-merge")>();
  return {
    ...real,
    twMerge: (list: string) => {
      merged.push(list);
      return real.twMerge(list);
    },
  };
});

function setWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
}

afterEach(() => {
  cleanup();
  setWidth(1024);
  document.documentElement.classList.remove(CPU_PAINTING_CLASS);
});

describe("the first screen's class lists", () => {
  it("are what the merger makes of them", () => {
    for (const list of FIRST_SCREEN_CLASS_LISTS) expect(realMerge(list)).toBe(list);
  });

  it("are all the sign-in view passes through cn() as it first shows, at either width and either painting", () => {
    for (const cpu of [false, true]) {
      for (const width of [800, 1100]) {
        document.documentElement.classList.toggle(CPU_PAINTING_CLASS, cpu);
        setWidth(width);
        merged.length = 0;
        render(
          <OssConfigProvider>
            <ToastProvider>
              <AuthViews view="login" onSuccess={() => {}} onViewChange={() => {}} />
            </ToastProvider>
          </OssConfigProvider>,
        );
        expect(merged).toEqual([]);
        cleanup();
      }
    }
  });

  it("leave other lists to the merger", () => {
    merged.length = 0;
    expect(cn("px-2 py-1", "px-4")).toBe("py-1 px-4");
    expect(merged).toEqual(["px-2 py-1 px-4"]);
  });
});
