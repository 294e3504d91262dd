import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AuthLayout } from "./AuthLayout";

function setWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
  window.dispatchEvent(new Event("resize"));
}

afterEach(() => {
  cleanup();
  setWidth(1024);
});

describe("AuthLayout", () => {
  it("builds its art pane from the lg width on and drops it below, following resizes", () => {
    setWidth(800);
    render(
      <AuthLayout>
        <p>form</p>
      </AuthLayout>,
    );
    expect(screen.getByText("form")).toBeTruthy();
    expect(screen.queryByText("Secure Access")).toBeNull();
    act(() => setWidth(1100));
    expect(screen.getByText("Secure Access")).toBeTruthy();
    act(() => setWidth(1023));
    expect(screen.queryByText("Secure Access")).toBeNull();
  });
});
