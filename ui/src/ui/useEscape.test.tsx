import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useEscape } from "./useEscape";

function Closer({ name, onClose, active = true }: { name: string; onClose: (name: string) => void; active?: boolean }) {
  useEscape(() => onClose(name), active);
  return null;
}

afterEach(cleanup);

describe("useEscape", () => {
  it("closes the newest open one first, then the one under it, and ignores other keys", () => {
    const closed = vi.fn();
    const { rerender } = render(
      <>
        <Closer name="shop" onClose={closed} />
        <Closer name="gift card" onClose={closed} active={false} />
      </>,
    );
    fireEvent.keyDown(window, { key: "Enter" });
    expect(closed).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed.mock.calls).toEqual([["shop"]]);

    // The dialog opens over the shop: Escape is its own.
    rerender(
      <>
        <Closer name="shop" onClose={closed} />
        <Closer name="gift card" onClose={closed} />
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed.mock.calls.at(-1)).toEqual(["gift card"]);
    rerender(
      <>
        <Closer name="shop" onClose={closed} />
        <Closer name="gift card" onClose={closed} active={false} />
      </>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed.mock.calls.at(-1)).toEqual(["shop"]);
    expect(closed).toHaveBeenCalledTimes(3);
  });

  it("does nothing once unmounted", () => {
    const closed = vi.fn();
    const { unmount } = render(<Closer name="shop" onClose={closed} />);
    unmount();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).not.toHaveBeenCalled();
  });
});
