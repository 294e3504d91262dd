import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { motion } from "motion/react";
import { MotionPresence } from "./MotionPresence";
import { Presence } from "./Presence";

afterEach(cleanup);

describe("MotionPresence", () => {
  it("keeps a leaving child until the library's elements in it have played their exits", async () => {
    const Tree = ({ show }: { show: boolean }) => (
      <Presence>
        {show && (
          <div key="app">
            <MotionPresence>
              <motion.div data-testid="panel" animate={{ opacity: 1 }} exit={{ opacity: 0 }} transition={{ duration: 0.2 }} />
            </MotionPresence>
          </div>
        )}
      </Presence>
    );
    const view = render(<Tree show />);
    view.rerender(<Tree show={false} />);
    expect(screen.getByTestId("panel")).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId("panel").style.opacity).not.toBe("1"));
    await waitFor(() => expect(screen.queryByTestId("panel")).toBeNull());
  });

  it("gives the library's elements no entrance in a first-render child under initial={false}", () => {
    render(
      <Presence initial={false}>
        <div key="app">
          <MotionPresence>
            <motion.div data-testid="panel" initial={{ opacity: 0 }} animate={{ opacity: 1 }} />
          </MotionPresence>
        </div>
      </Presence>,
    );
    expect(screen.getByTestId("panel").style.opacity).toBe("1");
  });
});
