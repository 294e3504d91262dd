import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", async (importOriginal) => (await import("../testBridge")).bridgeStandIn(importOriginal));

import { invoke } from "../bridge";
import { handlers } from "../testBridge";
import { endsSession, failureText, readCommandFailure } from "./failures";
import { OssConfigProvider, buildChatUrlFor, useOssConfig } from "./OssConfigProvider";
import { askStartupQuestions } from "./startupQuestions";
import { subscriptionEvents } from "./subscriptionEvents";
import { useAppSession, type AppSession } from "./useAppSession";

const invokeMock = vi.mocked(invoke);
const user = { email: "a@b.c", uuid: "u-1" };
type Replies = Record<string, () => Promise<unknown>>;

function answer(replies: Replies) {
  invokeMock.mockImplementation((cmd: string) => (replies[cmd] ?? (() => Promise.resolve(null)))());
}

function calls(cmd: string) {
  return invokeMock.mock.calls.filter(([c]) => c === cmd).length;
}

async function mount() {
  // Every render's view and configuration, the first render's included.
  const ref = { views: [], configs: [] } as unknown as { current: AppSession; views: string[]; configs: unknown[] };
  function Probe() {
    ref.current = useAppSession({});
    ref.views.push(ref.current.view);
    ref.configs.push(useOssConfig().config);
    return null;
  }
  await act(async () => {
    render(
      <OssConfigProvider>
        <Probe />
      </OssConfigProvider>,
    );
  });
  return ref;
}

beforeEach(() => invokeMock.mockReset());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("readCommandFailure and failureText", () => {
  it.each([
    ["未登录", { code: null, message: "未登录" }],
    ['{"code":"E4005","message":"expired"}', { code: "E4005", message: "expired" }],
    ['{"code":5}', { code: null, message: '{"code":5}' }],
    ["42", { code: null, message: "42" }],
    [new Error("boom"), { code: null, message: "boom" }],
    [7, { code: null, message: "7" }],
  ])("reads %j", (failure, read) => {
    expect(readCommandFailure(failure)).toEqual(read);
  });

  it.each([
    ["密码错误", "密码错误"],
    ['{"code":"E4004","message":"邮箱或密码错误"}', "邮箱或密码错误"],
    ['{"code":"E4004"}', '{"code":"E4004"}'],
    [new Error("x"), "x"],
    [undefined, "fallback"],
  ])("shows %j as %j", (failure, text) => {
    expect(failureText(failure, "fallback")).toBe(text);
  });

  it.each([
    ["未登录", true],
    ["会话已过期", true],
    ['{"code":"E4004","message":"x"}', true],
    ['{"code":"E4005","message":"x"}', true],
    ['{"code":"E4003","message":"x"}', false],
    ["timeout", false],
  ])("%j ends the session: %s", (failure, ends) => {
    expect(endsSession(readCommandFailure(failure))).toBe(ends);
  });
});

describe("buildChatUrlFor", () => {
  it.each([
    [null, "a@b.c", "u", null],
    ["", "a@b.c", "u", null],
    ["https://chat.example/x", "a@b.c", "u-1", "https://chat.example/x?email=a%40b.c&uuid=u-1"],
    ["https://chat.example/x", undefined, "u-1", "https://chat.example/x?uuid=u-1"],
    ["https://chat.example/x", undefined, undefined, "https://chat.example/x"],
  ])("%j with %j and %j", (crispId, email, uuid, url) => {
    expect(buildChatUrlFor(crispId, email, uuid)).toBe(url);
  });

  it("builds the embed page for a site identifier, fields in order", () => {
    const url = new URL(buildChatUrlFor("site-1", "a@b.c", "u-1")!);
    expect(url.protocol).toBe("https:");
    expect(url.pathname).toBe("/chat/embed/");
    expect([...url.searchParams.keys()]).toEqual(["website_id", "user_email", "user_nickname"]);
    expect(url.searchParams.get("website_id")).toBe("site-1");
  });
});

describe("useAppSession", () => {
  it("without credentials and with the configuration shows the sign-in view", async () => {
    answer({ has_credentials: async () => false, init_oss_config: async () => ({ bestApi: "x" }) });
    const session = await mount();
    expect(session.current.view).toBe("login");
    expect(calls("get_user_info")).toBe(0);
  });

  it("with stored credentials shows the dashboard, fills the user and starts the background work once", async () => {
    answer({
      has_credentials: async () => true,
      init_oss_config: async () => ({ bestApi: "x" }),
      get_user_info: async () => user,
      fetch_and_save_subscription: async () => user,
    });
    const session = await mount();
    expect(session.current.view).toBe("app");
    expect(session.current.user).toEqual(user);
    expect(calls("fetch_and_save_subscription")).toBe(1);
    expect(calls("start_user_refresh")).toBe(1);
    expect(calls("preload_user_data")).toBe(1);
  });

  it.each([["未登录"], ['{"code":"E4005","message":"登录已过期"}'], ['{"code":"E4004","message":"x"}']])(
    "a start-up get_user_info failing with %j returns to sign-in",
    async (failure) => {
      answer({
        has_credentials: async () => true,
        init_oss_config: async () => ({ bestApi: "x" }),
        get_user_info: () => Promise.reject(failure),
      });
      const session = await mount();
      expect(session.current.view).toBe("login");
      expect(session.current.user).toBeNull();
    },
  );

  it("a network failure keeps the dashboard and asks again once the browser is online", async () => {
    let fail = true;
    answer({
      has_credentials: async () => true,
      init_oss_config: async () => ({ bestApi: "x" }),
      get_user_info: () => (fail ? Promise.reject('{"code":"E4003","message":"502"}') : Promise.resolve(user)),
      fetch_and_save_subscription: async () => user,
    });
    const session = await mount();
    expect(session.current.view).toBe("app");
    expect(session.current.user).toBeNull();
    fail = false;
    await act(async () => {
      window.dispatchEvent(new Event("online"));
    });
    expect(session.current.user).toEqual(user);
    expect(calls("has_credentials")).toBe(1);
  });

  it("without credentials a failed configuration shows init_error, and retry runs the start-up again", async () => {
    let fail = true;
    answer({
      has_credentials: async () => false,
      init_oss_config: () => (fail ? Promise.reject("OSS init failed: timeout") : Promise.resolve({ bestApi: "x" })),
    });
    const session = await mount();
    expect(session.current.view).toBe("init_error");
    expect(session.current.initError).toBe("OSS init failed: timeout");
    fail = false;
    await act(async () => session.current.retry());
    expect(session.current.view).toBe("login");
    expect(calls("has_credentials")).toBe(2);
  });

  it("takes the answers asked while the page booted once, and a retry asks afresh", async () => {
    let fail = true;
    answer({
      has_credentials: async () => false,
      init_oss_config: () => (fail ? Promise.reject("OSS init failed: timeout") : Promise.resolve({ bestApi: "x" })),
    });
    askStartupQuestions();
    const session = await mount();
    expect(calls("has_credentials")).toBe(1);
    expect(calls("init_oss_config")).toBe(1);
    expect(session.current.view).toBe("init_error");
    fail = false;
    await act(async () => session.current.retry());
    expect(session.current.view).toBe("login");
    expect(calls("init_oss_config")).toBe(2);
  });

  it("takes the questions the document posted before the page's script ran, once", async () => {
    answer({ has_credentials: async () => true, init_oss_config: async () => ({ bestApi: "y" }) });
    window.__tessavornStartupQuestions = {
      credentials: Promise.resolve(false),
      config: Promise.resolve({ bestApi: "x" }),
    };
    await askStartupQuestions();
    expect(window.__tessavornStartupQuestions).toBeUndefined();
    const session = await mount();
    expect(session.views[0]).toBe("login");
    expect(session.configs[0]).toEqual({ bestApi: "x" });
    expect(calls("has_credentials")).toBe(0);
    expect(calls("init_oss_config")).toBe(0);

    // A failure reads as the shell's failure text, as an answer asked from the page does.
    window.__tessavornStartupQuestions = {
      credentials: Promise.resolve(false),
      config: Promise.reject(new Error("OSS init failed: timeout")),
    };
    askStartupQuestions();
    const failed = await mount();
    expect(failed.current.view).toBe("init_error");
    expect(failed.current.initError).toContain("OSS init failed: timeout");
    expect(calls("init_oss_config")).toBe(0);
  });

  it("starts at the view of early answers that are in before the first render", async () => {
    answer({ has_credentials: async () => false, init_oss_config: async () => ({ bestApi: "x" }) });
    await askStartupQuestions();
    const session = await mount();
    expect(session.views[0]).toBe("login");
    expect(session.configs[0]).toEqual({ bestApi: "x" });
    expect(session.current.view).toBe("login");
    expect(calls("has_credentials")).toBe(1);
    expect(calls("init_oss_config")).toBe(1);
  });

  it("returns to sign-in on session_expired and takes the user of user_info_updated", async () => {
    answer({
      has_credentials: async () => true,
      init_oss_config: async () => ({ bestApi: "x" }),
      get_user_info: async () => user,
    });
    const session = await mount();
    const reloads = vi.fn();
    const off = subscriptionEvents.subscribe(reloads);
    const updated = { ...user, plan_name: "Pro" };
    act(() => handlers.get("user_info_updated")!({ event: "user_info_updated", payload: updated }));
    expect(session.current.user).toEqual(updated);
    expect(reloads).toHaveBeenCalledTimes(1);
    act(() => handlers.get("session_expired")!({ event: "session_expired", payload: { reason: "token_expired" } }));
    expect(session.current.view).toBe("login");
    expect(session.current.user).toBeNull();
    off();
  });

  it("tries the subscription three times, 2000 ms apart, one download at a time", async () => {
    vi.useFakeTimers();
    answer({
      has_credentials: async () => false,
      init_oss_config: async () => ({ bestApi: "x" }),
      fetch_and_save_subscription: () => Promise.reject("订阅链接不可用"),
    });
    const session = await mount();
    let done = false;
    act(() => {
      void session.current.fetchSubscription().then(() => (done = true));
    });
    await act(async () => session.current.fetchSubscription());
    expect(calls("fetch_and_save_subscription")).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(1999));
    expect(calls("fetch_and_save_subscription")).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(calls("fetch_and_save_subscription")).toBe(2);
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(calls("fetch_and_save_subscription")).toBe(3);
    await act(async () => vi.advanceTimersByTimeAsync(10000));
    expect(calls("fetch_and_save_subscription")).toBe(3);
    expect(done).toBe(true);
    expect(session.current.view).toBe("login");
  });
});
