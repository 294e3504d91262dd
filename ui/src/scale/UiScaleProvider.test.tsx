import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), listen: vi.fn(() => () => {}) }));

import { invoke } from "../bridge";
import { UiScaleProvider, useUiScale, type UiScaleContextValue } from "./UiScaleProvider";

const invokeMock = vi.mocked(invoke);
let monitor: unknown;

beforeEach(() => {
  monitor = { name: "m", position: { x: 0, y: 0 }, size: { width: 2880, height: 1620 }, scaleFactor: 1.5 };
  invokeMock.mockImplementation((cmd: string) => {
    if (cmd === "plugin:window|current_monitor") return Promise.resolve(monitor);
    if (cmd === "plugin:window|scale_factor") return Promise.resolve(1.5);
    return Promise.resolve(null);
  });
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

async function mount() {
  const ref = {} as { current: UiScaleContextValue };
  function Probe() {
    ref.current = useUiScale()!;
    return null;
  }
  await act(async () => {
    render(
      <UiScaleProvider>
        <Probe />
      </UiScaleProvider>,
    );
  });
  return ref;
}

function lastCall(cmd: string) {
  return invokeMock.mock.calls.filter(([c]) => c === cmd).at(-1)?.[1];
}

describe("UiScaleProvider", () => {
  it("fits a 1920 x 1080 monitor at 150 % and stores nothing", async () => {
    const scale = await mount();
    expect(scale.current.scale).toBeCloseTo(0.9);
    expect(scale.current.isAuto).toBe(true);
    expect(lastCall("plugin:webview|set_zoom")).toEqual({ value: scale.current.scale });
    expect(lastCall("plugin:window|set_size")).toEqual({ width: 990, height: 648 });
    expect(localStorage.getItem("ui-scale-preference")).toBeNull();
  });

  it("keeps a stored fixed scale whatever the monitor", async () => {
    localStorage.setItem("ui-scale-preference", JSON.stringify({ scale: 0.8, isAuto: false }));
    const scale = await mount();
    expect(scale.current.scale).toBe(0.8);
    expect(lastCall("plugin:window|set_size")).toEqual({ width: 880, height: 576 });
  });

  it.each([
    [2, 1.25],
    [0.2, 0.5],
  ])("setScale(%f) stores and applies %f", async (given, kept) => {
    const scale = await mount();
    await act(async () => scale.current.setScale(given));
    expect(JSON.parse(localStorage.getItem("ui-scale-preference")!)).toEqual({ scale: kept, isAuto: false });
    expect(lastCall("plugin:webview|set_zoom")).toEqual({ value: kept });
  });

  it("setAutoScale stores the automatic flag", async () => {
    const scale = await mount();
    await act(async () => scale.current.resetScale());
    expect(scale.current.isAuto).toBe(false);
    await act(async () => scale.current.setAutoScale());
    expect(scale.current.isAuto).toBe(true);
    expect(JSON.parse(localStorage.getItem("ui-scale-preference")!).isAuto).toBe(true);
  });

  it("does nothing without a monitor", async () => {
    monitor = null;
    const scale = await mount();
    expect(scale.current.scale).toBe(1);
    expect(lastCall("plugin:webview|set_zoom")).toBeUndefined();
  });
});
