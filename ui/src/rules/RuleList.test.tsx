import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RuleList } from "./RuleList";
import type { MergedRule } from "./rules";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const rules: MergedRule[] = [
  { type: "DOMAIN", payload: "a.example", proxy: "DIRECT", source: "prepend", sourceIndex: 0 },
  { type: "DOMAIN", payload: "b.example", proxy: "Proxy", source: "subscription" },
] as MergedRule[];

// 500 rules in a 360-pixel viewport (eleven rows at once), scrolled by hand; the list rests 150 ms after a scroll.
function scrollable() {
  vi.useFakeTimers();
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(360);
  vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(800);
  const many = Array.from({ length: 500 }, (_, i) => ({ type: "DOMAIN", payload: `site${i}.example`, proxy: "Proxy", source: "subscription" })) as MergedRule[];
  render(<RuleList rules={many} onDeleteRule={() => {}} onBlockRule={() => {}} />);
  const list = screen.getByTestId("rule-list");
  let top = 0;
  Object.defineProperty(list, "scrollTop", { get: () => top, set: (v: number) => (top = v), configurable: true });
  return {
    scrollTo: (to: number) => {
      top = to;
      fireEvent.scroll(list);
    },
    rest: () => act(() => void vi.advanceTimersByTime(200)),
  };
}

describe("RuleList", () => {
  it("keeps the buttons inert after a delete until the pointer moves on", () => {
    // The virtualiser lays out rows only in a box with a size.
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(400);
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(800);
    const onDeleteRule = vi.fn();
    render(<RuleList rules={rules} onDeleteRule={onDeleteRule} onBlockRule={() => {}} />);
    const list = screen.getByTestId("rule-list");
    fireEvent.click(screen.getByTestId("rule-delete"), { clientX: 700, clientY: 10 });
    expect(onDeleteRule).toHaveBeenCalledWith("prepend", 0);
    expect(list.hasAttribute("data-settling")).toBe(true);
    fireEvent.mouseMove(list, { clientX: 701, clientY: 10 });
    expect(list.hasAttribute("data-settling")).toBe(true);
    fireEvent.mouseMove(list, { clientX: 700, clientY: 30 });
    expect(list.hasAttribute("data-settling")).toBe(false);
  });

  it("reuses the row elements while the list scrolls and puts them back in reading order once it rests", () => {
    const { scrollTo, rest } = scrollable();
    const rowsShown = () => screen.getAllByTestId("rule-row");
    const shownIndex = (row: HTMLElement) => Number(row.querySelector("[data-testid=rule-payload]")!.textContent!.match(/site(\d+)/)![1]);
    const windowAt = (offset: number) => {
      const first = Math.floor(offset / 36);
      const last = Math.min(499, first + Math.ceil(360 / 36) + 15);
      return Array.from({ length: last - Math.max(0, first - 15) + 1 }, (_, i) => Math.max(0, first - 15) + i);
    };
    // From the top, 400 pixels a step: the window grows to its full length, then moves on.
    let before = rowsShown();
    for (let to = 400; to <= 4000; to += 400) {
      scrollTo(to);
      const now = rowsShown();
      // Every element stays, in its place among the others; each row is shown once, placed at its offset.
      expect(now.filter((row) => before.includes(row))).toEqual(before);
      expect(now.map(shownIndex).sort((a, b) => a - b)).toEqual(windowAt(to));
      for (const row of now) expect(row.style.top).toBe(`${shownIndex(row) * 36}px`);
      before = now;
    }
    rest();
    expect(rowsShown().map(shownIndex)).toEqual(windowAt(4000));
    expect(rowsShown().every((row) => before.includes(row))).toBe(true);
  });

  it("keeps the focus with the row it is in as the list scrolls and rests", () => {
    const { scrollTo, rest } = scrollable();
    const blockOf = (payload: string) =>
      screen.getAllByTestId("rule-row").find((row) => row.textContent!.includes(payload))!.querySelector<HTMLElement>("[data-testid=rule-block]")!;
    const focusedPayload = () => document.activeElement?.closest("[data-testid=rule-row]")?.querySelector("[data-testid=rule-payload]")?.textContent;
    scrollTo(1200);
    rest();
    // Scrolled back up a little: the row stays in the window, and putting the rows back in order moves its element.
    blockOf("site40.example").focus();
    scrollTo(800);
    expect(focusedPayload()).toBe("site40.example");
    rest();
    expect(focusedPayload()).toBe("site40.example");
    // Scrolled far: the row left the window, and the focus went with it.
    scrollTo(8000);
    rest();
    expect(focusedPayload()).toBeUndefined();
  });
});
