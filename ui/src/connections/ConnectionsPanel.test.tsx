import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const listeners = new Map<string, (e: { event: string; payload: unknown }) => void>();
vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  platform: () => "linux",
  listen: vi.fn((event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    listeners.set(event, handler);
    return () => listeners.delete(event);
  }),
}));

vi.mock("@tanstack/react-virtual", () => import("../testVirtualizer"));

import { invoke } from "../bridge";
import { ConnectionsPanel } from "./ConnectionsPanel";

const invokeMock = vi.mocked(invoke);
let list: { id: string; host: string; destinationIp: string; network: string; connType: string; chains: string[]; upload: number; download: number }[];
let pollFails: boolean;
const calls: string[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  pollFails = false;
  calls.length = 0;
  list = [
    { id: "a", host: "a.test", destinationIp: "", network: "tcp", connType: "HTTP", chains: ["N"], upload: 0, download: 0 },
    { id: "b", host: "b.test", destinationIp: "", network: "udp", connType: "Socks5", chains: ["N"], upload: 5, download: 5 },
  ];
  invokeMock.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push(cmd);
    if (cmd === "get_connections") {
      if (pollFails) throw "core down";
      return { connections: list.map((c) => ({ ...c })), uploadTotal: 10, downloadTotal: 2048 };
    }
    if (cmd === "close_connection") list = list.filter((c) => c.id !== args!.id);
    if (cmd === "close_all_connections") list = [];
    return null;
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});
const tick = () => act(async () => {
  await vi.advanceTimersByTimeAsync(2000);
});
const polls = () => calls.filter((c) => c === "get_connections").length;

describe("ConnectionsPanel", () => {
  it("polls every two seconds, shows rates from the second poll and keeps values through a failed poll", async () => {
    render(<ConnectionsPanel onClose={() => {}} />);
    await flush();
    expect(polls()).toBe(1);
    expect(screen.getByTestId("download-total").textContent).toBe("2.0 KB");
    expect(screen.queryByTestId("connection-rate")).toBeNull();
    list[0].download = 4096;
    await tick();
    expect(polls()).toBe(2);
    expect(screen.getByTestId("connection-rate").textContent).toContain("2.0 KB/s");
    pollFails = true;
    await tick();
    expect(screen.getAllByTestId("connection-row")).toHaveLength(2);
  });

  it("closes one and all, polling at once, and lists what vanished on the closed tab", async () => {
    render(<ConnectionsPanel onClose={() => {}} />);
    await flush();
    fireEvent.click(screen.getAllByTestId("connection-close")[1]);
    await flush();
    expect(calls.slice(-2)).toEqual(["close_connection", "get_connections"]);
    expect(screen.getByTestId("tab-closed").textContent).toBe("Closed (1)");
    fireEvent.click(screen.getByTestId("close-all"));
    await flush();
    expect(screen.getByTestId("tab-active").textContent).toBe("Active (0)");
    expect((screen.getByTestId("close-all") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId("tab-closed"));
    expect(screen.getAllByTestId("connection-row")).toHaveLength(2);
    expect(screen.queryByTestId("connection-close")).toBeNull();
    fireEvent.click(screen.getByTestId("clear-closed"));
    expect(screen.getByTestId("connections-empty").textContent).toBe("No closed connections");
  });

  it("asks for nothing while the window is hidden, and polls at once when it is shown, with no rate from the gap", async () => {
    const shown = (visible: boolean) => act(() => listeners.get("window-visibility")!({ event: "window-visibility", payload: { visible } }));
    render(<ConnectionsPanel onClose={() => {}} />);
    await flush();
    await tick();
    expect(polls()).toBe(2);
    shown(false);
    list[0].download = 1 << 20;
    for (let i = 0; i < 5; i++) await tick();
    expect(polls()).toBe(2);
    shown(true);
    await flush();
    expect(polls()).toBe(3);
    expect(screen.queryByTestId("connection-rate")).toBeNull();
    list[0].download += 4096;
    await tick();
    expect(polls()).toBe(4);
    expect(screen.getByTestId("connection-rate").textContent).toContain("2.0 KB/s");
  });

  it("keeps the rows in the page by place when the order moves, and a row's close closes what it shows now", async () => {
    render(<ConnectionsPanel onClose={() => {}} />);
    await flush();
    const before = screen.getAllByTestId("connection-row");
    expect(before.map((row) => row.dataset.id)).toEqual(["b", "a"]);
    list[0].download = 1 << 20;
    await tick();
    const after = screen.getAllByTestId("connection-row");
    expect(after.map((row) => row.dataset.id)).toEqual(["a", "b"]);
    // The same elements, with the other connection's texts: no row was built anew for the move.
    expect(after[0]).toBe(before[0]);
    expect(after[1]).toBe(before[1]);
    expect(screen.getAllByTestId("connection-title").map((title) => title.textContent)).toEqual(["a.test", "b.test"]);
    fireEvent.click(screen.getAllByTestId("connection-close")[0]);
    await flush();
    expect(invokeMock).toHaveBeenLastCalledWith("get_connections");
    expect(invokeMock.mock.calls.find(([cmd]) => cmd === "close_connection")?.[1]).toEqual({ id: "a" });
    expect(screen.getAllByTestId("connection-row").map((row) => row.dataset.id)).toEqual(["b"]);
  });

  it("stops polling when closed", async () => {
    const { unmount } = render(<ConnectionsPanel onClose={() => {}} />);
    await flush();
    unmount();
    await tick();
    await tick();
    expect(polls()).toBe(1);
  });
});
