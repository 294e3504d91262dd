// A virtualizer over rows of measured heights whose rows under a row that grew or shrank move in the frame that
// draws the change, not in the one or two after it.
import { useReducer, useRef } from "react";
import { flushSync } from "react-dom";
import { measureElement as measuredHeight, useVirtualizer, type Virtualizer, type VirtualizerOptions } from "@tanstack/react-virtual";

type Options<S extends Element, E extends Element> = Pick<
  VirtualizerOptions<S, E>,
  "count" | "getScrollElement" | "estimateSize" | "getItemKey" | "measureElement" | "overscan" | "gap"
>;

export function useMeasuredVirtualizer<S extends Element, E extends Element>(options: Options<S, E>): Virtualizer<S, E> {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const redrawQueued = useRef(false);
  const measure = options.measureElement ?? measuredHeight;
  return useVirtualizer<S, E>({
    ...options,
    measureElement: (element, entry, list) => {
      const height = measure(element, entry, list);
      // The row's observation comes after the frame's layout and before its paint; the virtualizer's own redraw is
      // a task for later, and the rows would be drawn over one another (or apart) meanwhile. One redraw at once for
      // all the rows that one observation resized.
      if (entry && !redrawQueued.current && height !== list.measurementsCache[list.indexFromElement(element)]?.size) {
        redrawQueued.current = true;
        queueMicrotask(() => {
          redrawQueued.current = false;
          flushSync(redraw);
        });
      }
      return height;
    },
  });
}
