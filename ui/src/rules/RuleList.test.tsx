import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RuleList } from "./RuleList";
import type { MergedRule } from "./rules";

afterEach(cleanup);

const rules: MergedRule[] = [
  { type: "DOMAIN", payload: "a.example", proxy: "DIRECT", source: "prepend", sourceIndex: 0 },
  { type: "DOMAIN", payload: "b.example", proxy: "Proxy", source: "subscription" },
] as MergedRule[];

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
});
