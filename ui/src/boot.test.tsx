import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./bridge", () => ({
  invoke: vi.fn(),
  platform: vi.fn(),
}));

import { invoke, platform } from "./bridge";
import { Boot, bootPage } from "./boot";

const invokeMock = vi.mocked(invoke);
const platformMock = vi.mocked(platform);

beforeEach(() => {
  invokeMock.mockImplementation((cmd: string) =>
    cmd === "get_version" ? Promise.resolve("1.0.0") : Promise.resolve(null),
  );
  platformMock.mockReturnValue("linux");
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.documentElement.className = "";
});

describe("Boot", () => {
  it.each([
    ["linux", "desktop"],
    ["windows", "desktop"],
    ["android", "mobile"],
    ["ios", "mobile"],
  ])("on %s renders the %s layout", async (name, layout) => {
    platformMock.mockReturnValue(name);
    const { container } = render(<Boot />);
    await screen.findByTestId("product-name");
    expect(container.querySelector("main")?.dataset.layout).toBe(layout);
  });

  it("shows the product name and the version get_version answered", async () => {
    invokeMock.mockResolvedValueOnce("9.8.7");
    render(<Boot />);
    expect((await screen.findByTestId("product-name")).textContent).toBe("Tessavorn");
    expect((await screen.findByTestId("version")).textContent).toBe("v9.8.7");
    expect(invokeMock).toHaveBeenCalledWith("get_version");
  });

  it("logs a failed get_version and shows no version", async () => {
    invokeMock.mockImplementation((cmd: string) =>
      cmd === "get_version" ? Promise.reject("Command get_version not found") : Promise.resolve(null),
    );
    render(<Boot />);
    await screen.findByTestId("product-name");
    await act(async () => {});
    expect(screen.queryByTestId("version")).toBeNull();
    expect(invokeMock).toHaveBeenCalledWith("log_frontend_message", {
      level: "error",
      message: "[Boot] get_version failed: Command get_version not found",
    });
  });

  it("falls back to the desktop layout when the platform is unreadable", async () => {
    platformMock.mockImplementation(() => {
      throw new Error("no shell");
    });
    const { container } = render(<Boot />);
    await screen.findByTestId("product-name");
    expect(container.querySelector("main")?.dataset.layout).toBe("desktop");
  });
});

describe("bootPage", () => {
  it("names the document, marks the platform, paints the stored theme and renders", async () => {
    localStorage.setItem("Tessavorn-theme-index", "4");
    const paintTheme = vi.fn();
    const root = document.createElement("div");
    document.body.append(root);
    await act(async () => bootPage(root, { paintTheme }));

    expect(document.title).toBe("Tessavorn");
    expect(document.documentElement.classList.contains("platform-linux")).toBe(true);
    expect(paintTheme).toHaveBeenCalledWith(4);
    await vi.waitFor(() => expect(root.querySelector("[data-testid=version]")?.textContent).toBe("v1.0.0"));
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    root.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    root.remove();
  });
});
