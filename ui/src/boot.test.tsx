import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./bridge", () => ({
  invoke: vi.fn(),
  listen: vi.fn(() => () => {}),
  platform: vi.fn(),
}));

import { invoke, platform } from "./bridge";
import { Boot, bootPage, paintStoredTheme } from "./boot";
import { themes } from "./theme/themes";

const invokeMock = vi.mocked(invoke);
const platformMock = vi.mocked(platform);

const config = { bestApi: "http://127.0.0.1:1", emailWhitelistSuffix: [] };

beforeEach(() => {
  invokeMock.mockImplementation((cmd: string) => {
    if (cmd === "has_credentials") return Promise.resolve(false);
    if (cmd === "init_oss_config") return Promise.resolve(config);
    if (cmd === "plugin:window|current_monitor") return Promise.resolve(null);
    return Promise.resolve(null);
  });
  platformMock.mockReturnValue("linux");
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.documentElement.className = "";
  document.documentElement.removeAttribute("style");
  document.body.className = "";
});

describe("Boot", () => {
  it.each([["linux"], ["windows"], ["android"], ["ios"]])("on %s reaches the sign-in view", async (name) => {
    platformMock.mockReturnValue(name);
    render(<Boot />);
    expect(await screen.findByTestId("login-view", {}, { timeout: 20000 })).toBeTruthy();
  });

  it("asks the shell for the monitor only in the desktop layout", async () => {
    platformMock.mockReturnValue("android");
    render(<Boot />);
    await screen.findByTestId("login-view", {}, { timeout: 20000 });
    expect(invokeMock).not.toHaveBeenCalledWith("plugin:window|current_monitor", {});
    cleanup();
    platformMock.mockReturnValue("linux");
    render(<Boot />);
    await screen.findByTestId("login-view", {}, { timeout: 20000 });
    expect(invokeMock.mock.calls.some(([cmd]) => cmd === "plugin:window|current_monitor")).toBe(true);
  });

  it("shows the sign-in texts of the stored language", async () => {
    localStorage.setItem("Tessavorn-language", "zh-CN");
    render(<Boot />);
    expect((await screen.findByTestId("auth-title", {}, { timeout: 20000 })).textContent).toBe("欢迎回来");
  });

  it("falls back to the desktop layout when the platform is unreadable", async () => {
    platformMock.mockImplementation(() => {
      throw new Error("no shell");
    });
    render(<Boot />);
    expect(await screen.findByTestId("login-view", {}, { timeout: 20000 })).toBeTruthy();
  });

  it("paints the stored theme's kind on the body with its colours, before the first render", () => {
    const light = themes.findIndex((theme) => theme.type === "light");
    paintStoredTheme(light);
    expect(document.body.classList.contains("theme-light")).toBe(true);
    expect(document.documentElement.style.getPropertyValue("--background")).toBe(themes[light].colors.background);
    paintStoredTheme(0);
    expect(document.body.classList.contains("theme-light")).toBe(themes[0].type === "light");
    expect(document.body.classList.contains(`theme-${themes[0].type}`)).toBe(true);
  });

  it("puts the theme class on the body", async () => {
    render(<Boot />);
    await screen.findByTestId("login-view", {}, { timeout: 20000 });
    expect(document.body.classList.contains("theme-dark")).toBe(true);
  });
});

describe("bootPage", () => {
  it("names the document, marks the platform, paints the stored theme and renders", async () => {
    localStorage.setItem("Tessavorn-theme-index", "4");
    const paintTheme = vi.fn();
    const root = document.createElement("div");
    document.body.append(root);
    const reactRoot = await act(async () => bootPage(root, { paintTheme }));

    expect(document.title).toBe("Tessavorn");
    expect(document.documentElement.classList.contains("platform-linux")).toBe(true);
    expect(paintTheme).toHaveBeenCalledWith(4);
    await vi.waitFor(() => expect(root.querySelector("[data-testid=login-view]")).not.toBeNull(), { timeout: 20000 });
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    root.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    act(() => reactRoot.unmount());
    root.remove();
  });

  it.each([["25"], ["abc"]])("paints theme 6 before the first render when the stored index is %s", async (stored) => {
    localStorage.setItem("Tessavorn-theme-index", stored);
    const root = document.createElement("div");
    document.body.append(root);
    const reactRoot = await act(async () => bootPage(root));
    expect(document.documentElement.style.getPropertyValue("--background")).toBe("235 30% 10%");
    expect(document.documentElement.style.getPropertyValue("--gradient-primary")).toBe("#6366f1");
    // A root left mounted would go on rendering after the file's environment is gone.
    act(() => reactRoot.unmount());
    root.remove();
  });
});
