// The connected status strip while the window is hidden: its clock and its traffic stream stop, and both go on when
// the window is shown again.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

vi.mock("../bridge", async (importOriginal) => (await import("../testBridge")).bridgeStandIn(importOriginal));

import { invoke } from "../bridge";
import { handlers } from "../testBridge";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { StatusStrip } from "./StatusStrip";

const send = (event: string, payload: unknown) =>
  act(() => {
    handlers.get(event)?.({ event, payload });
  });
const traffic = (download: number) => send("traffic-update", { upload_speed: 0, download_speed: download });
const commands = () => vi.mocked(invoke).mock.calls.map(([cmd]) => cmd);
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(invoke).mockResolvedValue(null);
});
afterEach(() => {
  cleanup();
  handlers.clear();
  vi.useRealTimers();
});

it("stops the traffic stream and the clock while hidden, and goes on from the time gone by when shown", async () => {
  render(
    <LanguageProvider>
      <StatusStrip connectionState="connected" activeLocation={null} activeNode={null} realIp={null} proxyIp={null} covered={undefined} />
    </LanguageProvider>,
  );
  await settle();
  const clock = screen.getByTestId("connection-clock");
  traffic(3 * 1024);
  expect(screen.getByTestId("traffic-download").textContent).toContain("3 KB/s");
  act(() => void vi.advanceTimersByTime(2000));
  expect(clock.textContent).toBe("00:00:02");

  vi.mocked(invoke).mockClear();
  send("window-visibility", { visible: false });
  await settle();
  expect(commands()).toEqual(["stop_traffic_events"]);
  expect(handlers.has("traffic-update")).toBe(false);
  // Nothing is left to wake the page while it is hidden.
  expect(vi.getTimerCount()).toBe(0);
  act(() => void vi.advanceTimersByTime(60_000));
  expect(clock.textContent).toBe("00:00:02");

  send("window-visibility", { visible: true });
  await settle();
  expect(commands()).toEqual(["stop_traffic_events", "start_traffic_events"]);
  expect(clock.textContent).toBe("00:01:02");
  // The first speeds after the pause average over all of it: the graph waits for the next.
  traffic(500 * 1024);
  expect(screen.getByTestId("traffic-download").textContent).toContain("3 KB/s");
  traffic(7 * 1024);
  expect(screen.getByTestId("traffic-download").textContent).toContain("7 KB/s");
  act(() => void vi.advanceTimersByTime(1000));
  expect(clock.textContent).toBe("00:01:03");
});
