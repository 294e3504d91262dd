import { afterEach, describe, expect, it, vi } from "vitest";
import { EVENT_TYPE, invoke, listen, platform } from "./bridge";

function installIpc(postMessage: (message: unknown) => Promise<unknown>) {
  const spy = vi.fn(postMessage);
  window.webkit = { messageHandlers: { ipc: { postMessage: spy } } };
  return spy;
}

function push(event: string, payload: unknown) {
  window.dispatchEvent(new CustomEvent(EVENT_TYPE, { detail: { event, payload } }));
}

afterEach(() => {
  delete window.webkit;
  delete window.__TESSAVORN__;
});

describe("invoke", () => {
  it("posts the command with its arguments and resolves with the reply", async () => {
    const post = installIpc(async () => ({ ok: 1 }));
    await expect(invoke("get_proxy", { name: "a" })).resolves.toEqual({ ok: 1 });
    expect(post).toHaveBeenCalledWith({ cmd: "get_proxy", args: { name: "a" } });
  });

  it("sends an empty argument object when none is given", async () => {
    const post = installIpc(async () => "1.0.0");
    await expect(invoke("get_version")).resolves.toBe("1.0.0");
    expect(post).toHaveBeenCalledWith({ cmd: "get_version", args: {} });
  });

  it.each([
    ["the outcome alone", { outcomeOnly: true }, { outcomeOnly: true }],
    ["the kept reply where it is the same", { reuse: true }, { reuse: true }],
    ["the outcome alone over a kept reply", { outcomeOnly: true, reuse: true }, { outcomeOnly: true }],
  ])("asks the shell for %s", async (_, options, sent) => {
    const post = installIpc(async () => null);
    await invoke("get_nodes_grouped_by_country", {}, options);
    expect(post).toHaveBeenCalledWith({ cmd: "get_nodes_grouped_by_country", args: {}, ...sent });
  });

  it.each([
    ["a string", "未登录", "未登录"],
    ["an Error", new Error("Command x not found"), "Command x not found"],
    ["another value", 42, "42"],
  ])("rejects with the failure text when the shell rejects with %s", async (_, reason, text) => {
    installIpc(() => Promise.reject(reason));
    await expect(invoke("x")).rejects.toBe(text);
  });

  it("rejects instead of throwing when posting throws", async () => {
    installIpc(() => {
      throw new TypeError("boom");
    });
    await expect(invoke("x")).rejects.toBe("boom");
  });

  it("rejects when there is no native shell", async () => {
    await expect(invoke("get_version")).rejects.toMatch(/not available/);
  });
});

describe("listen", () => {
  it("delivers only events of its name until unlistened", () => {
    const seen: unknown[] = [];
    const unlisten = listen("traffic-update", (e) => seen.push(e));
    push("traffic-update", { up: 1 });
    push("core-status-change", { running: true });
    unlisten();
    push("traffic-update", { up: 2 });
    expect(seen).toEqual([{ event: "traffic-update", payload: { up: 1 } }]);
  });

  it("ignores events without detail", () => {
    const handler = vi.fn();
    const unlisten = listen("x", handler);
    window.dispatchEvent(new CustomEvent(EVENT_TYPE));
    unlisten();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("platform", () => {
  it("reads the name the shell supplied", () => {
    window.__TESSAVORN__ = { platform: "linux" };
    expect(platform()).toBe("linux");
  });

  it.each([[undefined], [{}], [{ platform: "" }], [{ platform: 3 }]])("throws when unusable: %j", (value) => {
    window.__TESSAVORN__ = value as never;
    expect(() => platform()).toThrow();
  });
});
