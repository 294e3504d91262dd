import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(), platform: vi.fn(() => "linux") }));

import { SUPPORT_CHANNEL_URL } from "../account/chatAddress";
import { invoke } from "../bridge";
import { openSupportChat } from "./SideMenu";

const invokeMock = vi.mocked(invoke);
afterEach(() => invokeMock.mockReset());

describe("openSupportChat on the desktop", () => {
  it.each([
    ["no chat address: the channel the phone offers, since the configured one is a bare site identifier", null, [], [["open_external_url", { url: SUPPORT_CHANNEL_URL }]]],
    ["an empty chat address likewise", "", [], [["open_external_url", { url: SUPPORT_CHANNEL_URL }]]],
    ["a chat address: the in-app browser", "https://chat.example/x", [], [["open_browser", { url: "https://chat.example/x" }]]],
    [
      "a chat address the in-app browser refuses: the system's browser",
      "https://chat.example/x",
      ["open_browser"],
      [
        ["open_browser", { url: "https://chat.example/x" }],
        ["open_external_url", { url: "https://chat.example/x" }],
      ],
    ],
  ] as [string, string | null, string[], unknown[]][])("%s", async (_case, chatUrl, refused, calls) => {
    invokeMock.mockImplementation(async (cmd: string) => {
      if (refused.includes(cmd)) throw new Error("refused");
      return null;
    });
    await openSupportChat({ chatUrl });
    expect(invokeMock.mock.calls).toEqual(calls);
  });
});
