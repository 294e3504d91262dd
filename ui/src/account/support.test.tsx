import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(async () => null), platform: () => "linux", listen: vi.fn(() => () => {}) }));

import { invoke } from "../bridge";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { OssConfigProvider, useOssConfig } from "../session/OssConfigProvider";
import { SupportPanel } from "./SupportPanel";

let now = 1_000_000;
const width = window.innerWidth;

beforeEach(() => {
  vi.spyOn(Date, "now").mockImplementation(() => now);
  Object.defineProperty(window, "innerWidth", { configurable: true, value: 500 });
});

afterEach(() => {
  cleanup();
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
});

function WithChat({ crispId, visible }: { crispId: string | null; visible: boolean }) {
  const { config, setConfig } = useOssConfig();
  if (crispId && config?.crispId !== crispId) setConfig({ crispId });
  return <SupportPanel visible={visible} userEmail="a@b.c" userUuid="u-1" onClose={() => {}} />;
}

function mount(crispId: string | null, visible: boolean) {
  const tree = (v: boolean) => (
    <LanguageProvider>
      <OssConfigProvider>
        <WithChat crispId={crispId} visible={v} />
      </OssConfigProvider>
    </LanguageProvider>
  );
  const view = render(tree(visible));
  return (v: boolean) => act(() => view.rerender(tree(v)));
}

describe("SupportPanel (narrow)", () => {
  it("frames a chat address, keeps a loaded chat while hidden and reloads it after five minutes", async () => {
    const show = mount("https://chat.example/room", true);
    const first = screen.getByTestId("support-frame") as HTMLIFrameElement;
    expect(first.getAttribute("src")).toBe("https://chat.example/room?email=a%40b.c&uuid=u-1");
    expect(first.getAttribute("sandbox")).toBe("allow-scripts allow-same-origin allow-forms allow-popups");
    expect(screen.getByTestId("support-loading")).toBeTruthy();
    act(() => {
      fireEvent.load(first);
    });
    expect(screen.queryByTestId("support-loading")).toBeNull();

    now += 60_000;
    show(false);
    expect(screen.getByTestId("support-frame")).toBe(first);
    show(true);
    expect(screen.getByTestId("support-frame")).toBe(first);

    show(false);
    now += 300_001;
    show(true);
    const second = screen.getByTestId("support-frame");
    expect(second).not.toBe(first);
    expect(screen.getByTestId("support-loading")).toBeTruthy();
  });

  it("drops a frame hidden before it loaded", () => {
    const show = mount("https://chat.example/room", true);
    expect(screen.getByTestId("support-frame")).toBeTruthy();
    show(false);
    expect(screen.queryByTestId("support-frame")).toBeNull();
  });

  it("offers the built-in channel outside when no chat is configured", async () => {
    mount(null, true);
    expect(screen.queryByTestId("support-frame")).toBeNull();
    expect(screen.queryByTestId("support-reload")).toBeNull();
    await act(async () => fireEvent.click(screen.getByTestId("support-open")));
    expect(vi.mocked(invoke)).toHaveBeenCalledWith("open_external_url", { url: expect.stringMatching(/^https:\/\//) });
  });
});
