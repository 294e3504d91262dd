import { act, cleanup, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { useMeasuredVirtualizer } from "./useMeasuredVirtualizer";

// The engine's resize observations, stood in for: the test delivers them, as the engine does after a frame's layout.
const observers: { callback: ResizeObserverCallback; targets: Set<Element> }[] = [];
class StandInResizeObserver {
  private readonly entry: (typeof observers)[number];
  constructor(callback: ResizeObserverCallback) {
    this.entry = { callback, targets: new Set() };
    observers.push(this.entry);
  }
  observe(target: Element) {
    this.entry.targets.add(target);
  }
  unobserve(target: Element) {
    this.entry.targets.delete(target);
  }
  disconnect() {
    this.entry.targets.clear();
  }
}

// The scroller is 400 px high and every row 40 px, as laid out.
const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight");
beforeEach(() => {
  observers.length = 0;
  (window as unknown as { ResizeObserver: unknown }).ResizeObserver = StandInResizeObserver;
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.index === undefined ? 400 : 40;
    },
  });
});
afterEach(() => {
  cleanup();
  if (offsetHeight) Object.defineProperty(HTMLElement.prototype, "offsetHeight", offsetHeight);
});

let renders = 0;
function Rows({ count }: { count: number }) {
  renders++;
  const scroller = useRef<HTMLDivElement>(null);
  const list = useMeasuredVirtualizer<HTMLDivElement, Element>({ count, getScrollElement: () => scroller.current, estimateSize: () => 40 });
  return (
    <div ref={scroller} style={{ height: 400, overflowY: "auto" }}>
      <div style={{ height: list.getTotalSize(), position: "relative" }}>
        {list.getVirtualItems().map((item) => (
          <div key={item.key} data-index={item.index} ref={list.measureElement} style={{ position: "absolute", transform: `translateY(${item.start}px)` }} />
        ))}
      </div>
    </div>
  );
}

function observe(sizes: [Element, number][]) {
  const rows = observers.find((o) => sizes.every(([row]) => o.targets.has(row)));
  if (!rows) throw new Error("the rows are not observed");
  const entries = sizes.map(([target, blockSize]) => ({ target, borderBoxSize: [{ blockSize, inlineSize: 300 }] }) as unknown as ResizeObserverEntry);
  rows.callback(entries, rows as unknown as ResizeObserver);
}

it("moves the rows under the rows that grew before the observation's frame is painted, in one redraw", async () => {
  const { container } = render(<Rows count={5} />);
  await act(async () => {});
  const rows = () => [...container.querySelectorAll<HTMLElement>("[data-index]")];
  expect(rows().map((row) => row.style.transform)).toEqual(["translateY(0px)", "translateY(40px)", "translateY(80px)", "translateY(120px)", "translateY(160px)"]);

  // The first and third rows grow, as where a delay lands on them: by the end of the observation's microtasks (the
  // engine paints after them) the rows under them stand where the new heights put them.
  const [first, , third] = rows();
  const rendered = renders;
  observe([
    [first, 64],
    [third, 52],
  ]);
  await Promise.resolve();
  expect(renders - rendered).toBe(1);
  expect(rows().map((row) => row.style.transform)).toEqual(["translateY(0px)", "translateY(64px)", "translateY(104px)", "translateY(156px)", "translateY(196px)"]);
  expect(container.firstElementChild!.firstElementChild!.getAttribute("style")).toContain("height: 236px");

  // An observation that finds the heights as they are moves nothing.
  const before = rows().map((row) => row.style.transform);
  observe([[first, 64]]);
  await Promise.resolve();
  expect(rows().map((row) => row.style.transform)).toEqual(before);
});
