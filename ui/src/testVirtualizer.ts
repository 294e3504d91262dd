// In place of @tanstack/react-virtual in unit tests: the page has no layout there, so every row counts as visible.
// Use: vi.mock("@tanstack/react-virtual", () => import("../testVirtualizer")).
// Rows are keyed as the real one keys them: by `getItemKey` where given, else by place.
export function useVirtualizer({
  count,
  estimateSize,
  getItemKey = (index) => index,
}: {
  count: number;
  estimateSize: (index: number) => number;
  getItemKey?: (index: number) => string | number;
}) {
  const sizes = Array.from({ length: count }, (_, index) => estimateSize(index));
  const starts = sizes.map((_, index) => sizes.slice(0, index).reduce((sum, size) => sum + size, 0));
  return {
    getTotalSize: () => sizes.reduce((sum, size) => sum + size, 0),
    getVirtualItems: () => sizes.map((size, index) => ({ index, start: starts[index], size, key: getItemKey(index) })),
    measureElement: () => {},
  };
}

export const measureElement = () => 0;
