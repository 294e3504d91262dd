import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), platform: () => "linux", listen: vi.fn(() => () => {}) }));
// The page has no layout here: every row counts as visible.
vi.mock("@tanstack/react-virtual", () => ({
  useVirtualizer: ({ count, estimateSize }: { count: number; estimateSize: () => number }) => ({
    getTotalSize: () => count * estimateSize(),
    getVirtualItems: () => Array.from({ length: count }, (_, index) => ({ index, start: index * estimateSize(), size: estimateSize(), key: index })),
  }),
}));

import { invoke } from "../bridge";
import { RulesPanel } from "./RulesEditor";

const invokeMock = vi.mocked(invoke);
let running: boolean;
let stored: { prepend: string[]; append: string[]; delete: string[] };
let failSave: string | null;
const calls: string[] = [];

const core = () => [
  ...stored.prepend.map((l) => l.split(",")),
  ["DOMAIN-SUFFIX", "ads.example", "REJECT"],
  ["DOMAIN", "a.example", "Proxy"],
  ["MATCH", "", "Proxy"],
].filter(([, payload]) => !stored.delete.some((d) => payload.includes(d)))
  .map(([type, payload, proxy]) => (type === "MATCH" ? { type, payload: "", proxy: payload } : { type, payload, proxy }));

beforeEach(() => {
  running = true;
  stored = { prepend: [], append: [], delete: [] };
  failSave = null;
  calls.length = 0;
  invokeMock.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push(cmd);
    switch (cmd) {
      case "get_core_status":
        return { running };
      case "start_core":
        running = true;
        return null;
      case "reload_config":
        return null;
      case "get_rules":
        if (!running) throw "connection refused";
        return core();
      case "get_custom_rules":
        return stored;
      case "save_custom_rules":
        if (failSave) throw failSave;
        stored = args!.rules as typeof stored;
        return null;
      case "reset_custom_rules":
        stored = { prepend: [], append: [], delete: [] };
        return null;
      case "get_proxy_groups":
        return [{ name: "Proxy" }];
      default:
        return null;
    }
  });
});
afterEach(cleanup);

const payloads = () => screen.queryAllByTestId("rule-payload").map((e) => e.textContent);

describe("RulesPanel", () => {
  it("asks to start a stopped core, then starts it and lists its rules", async () => {
    running = false;
    render(<RulesPanel onClose={() => {}} />);
    expect(await screen.findByText("The core is not running, please start it first")).toBeTruthy();
    expect(calls).not.toContain("start_core");
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      fireEvent.click(screen.getByTestId("rules-start-core"));
      await act(async () => {
        await vi.advanceTimersByTimeAsync(600);
      });
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(screen.getByTestId("rules-total").textContent).toBe("3"));
    expect(calls.slice(calls.indexOf("start_core"))).toEqual(["start_core", "reload_config", "get_rules"]);
  });

  it("adds a rule in front with Enter, blocks a payload once, and resets", async () => {
    render(<RulesPanel onClose={() => {}} />);
    await waitFor(() => expect(screen.getByTestId("rules-total").textContent).toBe("3"));
    fireEvent.click(screen.getByTestId("rules-add-toggle"));
    const field = await screen.findByTestId("rule-payload-input");
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(calls).not.toContain("save_custom_rules");
    fireEvent.change(field, { target: { value: " x.test" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(stored.prepend).toEqual(["DOMAIN-SUFFIX, x.test,DIRECT"]));
    expect(calls).toContain("get_proxy_groups");
    await waitFor(() => expect(screen.getByTestId("rules-stats").textContent).toContain("First 1"));
    expect(screen.getAllByTestId("rule-row")[0].dataset.source).toBe("prepend");

    const block = () => fireEvent.click(screen.getAllByTestId("rule-block").find((b) => b.closest("[data-testid=rule-row]")!.textContent!.includes("ads.example"))!);
    block();
    await waitFor(() => expect(stored.delete).toEqual(["ads.example"]));
    await waitFor(() => expect(payloads()).not.toContain("ads.example"));

    fireEvent.click(screen.getByTestId("rules-reset"));
    fireEvent.click(screen.getByTestId("rules-reset-confirm"));
    await waitFor(() => expect(payloads()).toEqual(["ads.example", "a.example", "-"]));
    expect(screen.queryByTestId("rules-reset")).toBeNull();
  });

  it("keeps its lists and shows the failure when a save fails", async () => {
    render(<RulesPanel onClose={() => {}} />);
    await waitFor(() => expect(screen.getByTestId("rules-total").textContent).toBe("3"));
    failSave = "disk full";
    fireEvent.click(screen.getAllByTestId("rule-block")[0]);
    expect(await screen.findByText("Saving the rules failed: disk full")).toBeTruthy();
    expect(screen.queryByTestId("rules-blocked")).toBeNull();
  });
});
