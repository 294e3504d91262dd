import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({
  invoke: vi.fn(async () => null),
  platform: () => "linux",
  listen: vi.fn(() => () => {}),
}));

const scaleState = { value: null as null | { scale: number; isAuto: boolean; setScale: (v: number) => void; setAutoScale: () => void; resetScale: () => void } };
vi.mock("../scale/UiScaleProvider", () => ({ useUiScale: () => scaleState.value }));

import { SUPPORT_CHANNEL_URL } from "../account/chatAddress";
import { invoke } from "../bridge";
import { ToastProvider } from "../feedback/Toast";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { OssConfigProvider } from "../session/OssConfigProvider";
import { ThemeProvider } from "../theme/ThemeProvider";
import { themes } from "../theme/themes";
import { SettingsPanel } from "./SettingsPanel";
import { textsFor } from "../i18n/language";
import { isScaleChosen, languageLabel, scaleLabel, scaleOptions, trafficFigures } from "./settingsOptions";

const zh = textsFor("zh-CN");

describe("settings figures", () => {
  it.each([
    [{ transfer_enable: 1000, upload_traffic: 100, download_traffic: 150 }, { total: 1000, used: 250, remaining: 750, percent: 25 }],
    [{ transfer_enable: 0, upload_traffic: 10, download_traffic: 0 }, { total: 0, used: 10, remaining: 0, percent: 0 }],
    [{ transfer_enable: 100, upload_traffic: 90, download_traffic: 90 }, { total: 100, used: 180, remaining: 0, percent: 100 }],
    [{ transfer_enable: null, upload_traffic: null, download_traffic: undefined }, { total: 0, used: 0, remaining: 0, percent: 0 }],
  ])("traffic of %j", (user, figures) => {
    expect(trafficFigures(user)).toEqual(figures);
  });

  it("labels and ticks the scale", () => {
    expect(scaleLabel(0.7, false, zh.t)).toBe("70%");
    expect(scaleLabel(0.834, true, zh.t)).toBe("自动 (83%)");
    expect(scaleLabel(0.834, true, textsFor("de").t)).toBe("Automatisch (83 %)");
    expect(scaleOptions.filter((o) => isScaleChosen(o.value, 0.7, false))).toEqual([]);
    expect(scaleOptions.filter((o) => isScaleChosen(o.value, 1.1, false)).map((o) => o.label)).toEqual(["110%"]);
    expect(scaleOptions.filter((o) => isScaleChosen(o.value, 1.1, true))).toEqual([]);
  });
});

function renderPanel(props: Partial<Parameters<typeof SettingsPanel>[0]> = {}) {
  const onViewChange = vi.fn();
  const onLogout = vi.fn();
  render(
    <ThemeProvider>
      <LanguageProvider>
        <OssConfigProvider>
          <ToastProvider>
            <SettingsPanel user={null} onViewChange={onViewChange} onLogout={onLogout} onClose={() => {}} {...props} />
          </ToastProvider>
        </OssConfigProvider>
      </LanguageProvider>
    </ThemeProvider>,
  );
  return { onViewChange, onLogout };
}

describe("SettingsPanel", () => {
  beforeEach(() => {
    localStorage.clear();
    // The Chinese page: its texts are the designed ones, byte for byte.
    localStorage.setItem("Tessavorn-language", "zh-CN");
    scaleState.value = { scale: 0.7, isAuto: false, setScale: vi.fn(), setAutoScale: vi.fn(), resetScale: vi.fn() };
  });
  afterEach(cleanup);

  it("shows no account without a user, and the traffic box with one", () => {
    renderPanel();
    expect(screen.getByTestId("dashboard-email").textContent).toBe("未登录");
    expect(screen.getByText("Free")).toBeTruthy();
    expect(screen.queryByTestId("settings-traffic")).toBeNull();
    cleanup();
    renderPanel({ user: { email: "a@b.c", plan_name: "Pro", transfer_enable: 2048, upload_traffic: 512, download_traffic: 512, expired_at: null } });
    expect(screen.getByTestId("settings-traffic").textContent).toContain("1.00 KB / 2.00 KB");
    expect(screen.getByTestId("settings-traffic").textContent).toContain("永不过期");
    expect((screen.getByTestId("settings-traffic-bar") as HTMLElement).style.width).toBe("50%");
  });

  it("keeps one menu open at a time and ticks the theme by its index in the full list", async () => {
    const lightFifth = themes.map((t, i) => [t, i] as const).filter(([t]) => t.type === "light")[4][1];
    localStorage.setItem("Tessavorn-theme-index", String(lightFifth));
    renderPanel();
    fireEvent.click(screen.getByTestId("settings-theme"));
    expect(screen.getByTestId("theme-menu")).toBeTruthy();
    expect(screen.getByTestId(`theme-option-${lightFifth}`).querySelector("svg")).toBeTruthy();
    fireEvent.click(screen.getByTestId("settings-language"));
    await waitFor(() => expect(screen.queryByTestId("theme-menu")).toBeNull());
    expect(screen.getByTestId("language-menu")).toBeTruthy();
    fireEvent.click(screen.getByTestId("settings-scale"));
    await waitFor(() => expect(screen.queryByTestId("language-menu")).toBeNull());
    expect(screen.getByTestId("settings-scale-value").textContent).toBe("70%");
    expect(screen.getAllByRole("button").filter((b) => b.dataset.chosen === "true")).toHaveLength(0);
  });

  it("stores a chosen theme and language", async () => {
    expect(languageLabel("xx")).toBe("");
    renderPanel();
    fireEvent.click(screen.getByTestId("settings-language"));
    fireEvent.click(screen.getByTestId("language-option-de"));
    expect(localStorage.getItem("Tessavorn-language")).toBe("de");
    expect(screen.getByTestId("settings-language-value").textContent).toBe("Deutsch");
    fireEvent.click(screen.getByTestId("settings-theme"));
    fireEvent.click(screen.getByTestId("theme-option-3"));
    expect(localStorage.getItem("Tessavorn-theme-index")).toBe("3");
    await waitFor(() => expect(screen.queryByTestId("theme-menu")).toBeNull());
  });

  it("opens account views, the cache folder, and hides what has no handler", () => {
    const { onViewChange } = renderPanel();
    fireEvent.click(screen.getByTestId("service-orders"));
    expect(onViewChange).toHaveBeenCalledWith("orders");
    fireEvent.click(screen.getByTestId("open-cache"));
    expect(vi.mocked(invoke)).toHaveBeenCalledWith("open_cache_dir");
    cleanup();
    scaleState.value = null;
    renderPanel({ onLogout: undefined });
    expect(screen.queryByTestId("logout")).toBeNull();
    expect(screen.queryByTestId("settings-scale")).toBeNull();
  });

  it("opens the support channel the phone offers when there is no chat and the support setting is no web address", async () => {
    renderPanel();
    fireEvent.click(screen.getByTestId("service-support"));
    await waitFor(() =>
      expect(vi.mocked(invoke).mock.calls.filter(([cmd]) => cmd === "open_external_url" || cmd === "open_browser")).toEqual([
        ["open_external_url", { url: SUPPORT_CHANNEL_URL }],
      ]),
    );
    expect(screen.queryByText(/Support could not be loaded|客服加载失败/)).toBeNull();
  });
});
