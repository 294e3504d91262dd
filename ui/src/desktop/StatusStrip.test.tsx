import { Profiler } from "react";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Handler = (e: { event: string; payload: unknown }) => void;
const handlers = new Map<string, Set<Handler>>();

vi.mock("../bridge", () => ({
  invoke: vi.fn(async () => null),
  platform: () => "linux",
  listen: vi.fn((event: string, handler: Handler) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => handlers.get(event)!.delete(handler);
  }),
}));

// The graph asks for the window's visibility on each of its renders: this counts them.
let graphRenders = 0;
vi.mock("../dashboard/useWindowVisibility", () => ({
  useWindowVisibility: () => {
    graphRenders++;
    return { isVisible: true };
  },
}));

import { LanguageProvider } from "../i18n/LanguageProvider";
import { StatusStrip, type StatusStripProps } from "./StatusStrip";

let commits = 0;
const connected: StatusStripProps = {
  connectionState: "connected",
  activeLocation: null,
  activeNode: null,
  realIp: null,
  proxyIp: null,
  covered: undefined,
};

function strip(props: StatusStripProps) {
  return (
    <LanguageProvider>
      <Profiler id="strip" onRender={() => void commits++}>
        <StatusStrip {...props} />
      </Profiler>
    </LanguageProvider>
  );
}

function traffic(upload: number, download: number) {
  act(() => {
    for (const h of handlers.get("traffic-update") ?? []) h({ event: "traffic-update", payload: { upload_speed: upload, download_speed: download } });
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  commits = 0;
});

afterEach(() => {
  cleanup();
  handlers.clear();
  vi.useRealTimers();
});

describe("the connected status strip left alone", () => {
  it("ticks the clock and takes idle traffic samples without rendering, and renders when a figure changes", async () => {
    const view = render(strip(connected));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(handlers.get("traffic-update")?.size).toBe(1);
    const clock = screen.getByTestId("connection-clock");
    expect(clock.textContent).toBe("00:00:00");
    const settled = commits;

    // An idle second asks React for nothing at all, not even a render that finds nothing changed.
    const rendered = graphRenders;
    for (let second = 1; second <= 65; second++) {
      act(() => void vi.advanceTimersByTime(1000));
      traffic(0, 0);
    }
    expect(clock.textContent).toBe("00:01:05");
    expect(commits).toBe(settled);
    expect(graphRenders).toBe(rendered);

    traffic(2048, 5120);
    expect(commits).toBe(settled + 1);
    expect(screen.getByTestId("traffic-download").textContent).toContain("5 KB/s");
    expect(screen.getByTestId("traffic-upload").textContent).toContain("2 KB/s");

    // A render of the strip for another reason keeps the clock's time.
    view.rerender(strip({ ...connected, proxyIp: { ip: "198.51.100.1", country: "Japan", countryCode: "JP", city: "", isp: "" } }));
    expect(screen.getByTestId("proxy-ip").textContent).toBe("198.51.100.1");
    expect(clock.textContent).toBe("00:01:05");
    act(() => void vi.advanceTimersByTime(1000));
    expect(clock.textContent).toBe("00:01:06");
  });

  it("starts the clock again from zero on the next connection", async () => {
    const view = render(strip(connected));
    act(() => void vi.advanceTimersByTime(3000));
    expect(screen.getByTestId("connection-clock").textContent).toBe("00:00:03");
    view.rerender(strip({ ...connected, connectionState: "connecting" }));
    expect(screen.queryByTestId("connection-clock")).toBeNull();
    view.rerender(strip(connected));
    expect(screen.getByTestId("connection-clock").textContent).toBe("00:00:00");
    act(() => void vi.advanceTimersByTime(1000));
    expect(screen.getByTestId("connection-clock").textContent).toBe("00:00:01");
  });

  it("under a panel takes the samples without drawing them, and draws what it took when the panel goes", async () => {
    const view = render(strip({ ...connected, covered: "" }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const settled = commits;
    const download = () => screen.getByTestId("traffic-download").textContent;
    const chart = () => [...screen.getByTestId("traffic-chart").querySelectorAll("path")].map((p) => p.getAttribute("d"));
    const blank = chart();
    for (const speed of [4096, 8192, 3072]) traffic(1024, speed);
    expect(commits).toBe(settled);
    expect(download()).toContain("0 KB/s");
    expect(chart()).toEqual(blank);

    view.rerender(strip(connected));
    expect(download()).toContain("3 KB/s");
    const drawn = chart();
    expect(drawn).not.toEqual(blank);
    cleanup();
    handlers.clear();

    // The same samples taken in view draw the same chart: none was lost under the panel.
    render(strip(connected));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    for (const speed of [4096, 8192, 3072]) traffic(1024, speed);
    expect(chart()).toEqual(drawn);
  });
});
