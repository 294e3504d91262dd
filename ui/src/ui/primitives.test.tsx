import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button } from "./Button";
import { AmbientGlow, GlassCard, GlowBorder, LightStrip } from "./effects";
import { FlagIcon } from "./FlagIcon";
import { formatBytes } from "./format";

afterEach(cleanup);

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [-5, "0 B"],
    [1023, "1023.00 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [1048575, "1024.00 KB"],
    [1048576, "1.00 MB"],
    [1024 ** 5, "1024.00 TB"],
  ])("%d gives %s", (count, text) => {
    expect(formatBytes(count)).toBe(text);
  });
});

describe("Button", () => {
  it("ignores clicks while loading and shows the spinner before its label", () => {
    const onClick = vi.fn();
    render(
      <Button isLoading disabled={false} onClick={onClick}>
        Go
      </Button>,
    );
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.firstElementChild?.getAttribute("data-testid")).toBe("button-spinner");
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });

  it("lets the caller's class win", () => {
    render(<Button className="h-20">x</Button>);
    const classes = screen.getByRole("button").className.split(" ");
    expect(classes).toContain("h-20");
    expect(classes).not.toContain("h-10");
  });
});

describe("FlagIcon", () => {
  it("shows a known flag by its lower-cased code", () => {
    render(<FlagIcon code="GB" />);
    const img = screen.getByRole("img") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("/flags/gb.svg");
    expect(img.alt).toBe("GB");
  });

  it.each([["uk"], ["xx"], [""]])("shows the globe for %j", (code) => {
    const { container } = render(<FlagIcon code={code} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("svg")).not.toBeNull();
  });

  it("hides an image that fails to load", () => {
    render(<FlagIcon code="fr" />);
    const img = screen.getByRole("img");
    fireEvent.error(img);
    expect(img.style.display).toBe("none");
  });
});

describe("effects", () => {
  it("GlassCard with glow none has no glow classes even when animated", () => {
    const { container } = render(<GlassCard glow="none" glowAnimated />);
    expect(container.firstElementChild?.className).not.toMatch(/glow-border/);
    expect(container.firstElementChild?.className).toMatch(/glass-card-enhanced/);
  });

  it("GlowBorder with only a first custom colour keeps the accent as the second", () => {
    const { container } = render(<GlowBorder customColor1="red" />);
    const el = container.firstElementChild as HTMLElement;
    expect(el.style.getPropertyValue("--glow-color-1")).toBe("red");
    expect(el.style.getPropertyValue("--glow-color-2")).toBe("");
    expect(el.className).toBe("glow-border");
  });

  it.each([
    [100, "0%"],
    [50, "25%"],
  ])("LightStrip of length %d starts at %s", (length, offset) => {
    const { container } = render(<LightStrip length={length} />);
    expect((container.firstElementChild as HTMLElement).style.left).toBe(offset);
  });

  it("AmbientGlow places a centred light and applies the caller's style last", () => {
    const { container } = render(<AmbientGlow position="center" size="80%" style={{ opacity: 0.9 }} />);
    const el = container.firstElementChild as HTMLElement;
    expect(el.style.transform).toBe("translate(-50%, -50%)");
    expect(el.style.width).toBe("calc(80% + 160px)");
    expect(el.style.opacity).toBe("0.9");
    expect(el.style.filter).toBe("");
  });

  it("AmbientGlow in a corner grows by its blur and keeps its anchor", () => {
    const { container } = render(<AmbientGlow position="bottom-right" size={200} blur={120} />);
    const el = container.firstElementChild as HTMLElement;
    expect(el.style.width).toBe("calc(440px)");
    expect(el.style.margin).toBe("-120px");
    expect(el.style.bottom).toBe("-10%");
  });
});
