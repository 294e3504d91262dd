import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async (importOriginal) => (await import("../testBridge")).bridgeStandIn(importOriginal));

import { invoke } from "../bridge";
import { handlers } from "../testBridge";
import { SETTINGS_RECOVERED_EVENT, type SettingsNotice } from "../bridge/commands";
import { LANGUAGE_KEY, textsFor } from "../i18n/language";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { SettingsFileNotices, settingsNoticeText } from "./SettingsFileNotices";
import { ToastProvider } from "./Toast";

const invokeMock = vi.mocked(invoke);
const file = "/home/u/.config/com.lumeth.Tessavorn/settings.yaml";
const kept = `${file}.broken-20261219T154700Z`;

function notice(outcome: SettingsNotice["outcome"], keptAs: string | null = kept, id = 1): SettingsNotice {
  return { id, outcome, file, kept: keptAs, reason: "配置解析失败: mapping values are not allowed" };
}

beforeEach(() => {
  invokeMock.mockReset();
  handlers.clear();
  window.localStorage.setItem(LANGUAGE_KEY, "en");
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("settingsNoticeText", () => {
  const en = textsFor("en");
  const zh = textsFor("zh-CN");
  it.each([
    [notice("from_backup"), `Your last saved settings were restored. Your file is kept as ${kept}.`],
    [notice("defaults"), `The default settings are in use. Your file is kept as ${kept}.`],
    [notice("from_backup", null), `${file} was empty; your last saved settings were restored.`],
    [notice("left_as_it_was", null), `The default settings are in use for now; ${file} was left as it is.`],
  ])("names what happened and where the file is: %j", (n, text) => {
    expect(settingsNoticeText(n, en.t)).toBe(text);
    expect(settingsNoticeText(n, zh.t)).toContain(n.kept ?? n.file);
  });
});

describe("SettingsFileNotices", () => {
  it("shows what was there at start and what the event announces later, each once", async () => {
    const first = notice("defaults");
    const later = notice("from_backup", null, 2);
    const answers: SettingsNotice[][] = [[first], [first], [first, later]];
    invokeMock.mockImplementation((cmd: string) =>
      cmd === "get_settings_notices" ? Promise.resolve(answers.shift() ?? [first, later]) : Promise.resolve(null),
    );
    render(
      <LanguageProvider>
        <ToastProvider>
          <SettingsFileNotices />
        </ToastProvider>
      </LanguageProvider>,
    );
    await waitFor(() => expect(screen.getAllByTestId("toast")).toHaveLength(1));
    expect(screen.getByText("Your settings file could not be read")).toBeTruthy();
    expect(screen.getByText(`The default settings are in use. Your file is kept as ${kept}.`)).toBeTruthy();

    await act(async () => handlers.get(SETTINGS_RECOVERED_EVENT)?.({ event: SETTINGS_RECOVERED_EVENT, payload: {} }));
    await act(async () => handlers.get(SETTINGS_RECOVERED_EVENT)?.({ event: SETTINGS_RECOVERED_EVENT, payload: {} }));
    await waitFor(() => expect(screen.getAllByTestId("toast")).toHaveLength(2));
    expect(screen.getByText(`${file} was empty; your last saved settings were restored.`)).toBeTruthy();
    expect(invokeMock.mock.calls.filter(([c]) => c === "get_settings_notices")).toHaveLength(3);
  });
});
