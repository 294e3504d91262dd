import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./bridge", () => ({ invoke: vi.fn(() => Promise.resolve(null)) }));

import { invoke } from "./bridge";
import { formatLogMessage, frontendLogger } from "./logger";

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
  invokeMock.mockReset();
  invokeMock.mockResolvedValue(null);
});

describe("formatLogMessage", () => {
  const cyclic: Record<string, unknown> = { a: 1 };
  cyclic.self = cyclic;
  const bare = new Error("gone");
  bare.stack = undefined;
  const typed = new TypeError("bad");
  typed.stack = "at f (x.js:1:2)";

  it.each([
    ["a text unchanged", ["hello"], "hello"],
    ["values joined by one blank", ["a", 1, true, null], "a 1 true null"],
    ["objects as JSON", [{ a: [1, "b"] }], '{"a":[1,"b"]}'],
    ["a cycle by its string form", [cyclic], "[object Object]"],
    ["undefined and functions as empty texts", ["x", undefined, () => 1, "y"], "x   y"],
    ["an error without stack", [bare], "Error: gone"],
    ["an error with its stack on the next line", [typed], "TypeError: bad\nat f (x.js:1:2)"],
    ["a bigint by its string form", [10n], "10"],
  ])("formats %s", (_, values, text) => {
    expect(formatLogMessage(values)).toBe(text);
  });
});

describe("frontendLogger", () => {
  it("sends an error and its object as one message", () => {
    const error = new Error("refused");
    frontendLogger.error("Failed to connect:", error);
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(invokeMock).toHaveBeenCalledWith("log_frontend_message", {
      level: "error",
      message: `Failed to connect: Error: refused\n${error.stack}`,
    });
  });

  it("sends warnings at warn", () => {
    frontendLogger.warn("slow", 3);
    expect(invokeMock).toHaveBeenCalledWith("log_frontend_message", { level: "warn", message: "slow 3" });
  });

  it("never sends info, log or debug", () => {
    frontendLogger.info("a");
    frontendLogger.log("b");
    frontendLogger.debug("c");
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it("swallows a failed or throwing command call", async () => {
    invokeMock.mockRejectedValueOnce("no shell");
    expect(() => frontendLogger.error("x")).not.toThrow();
    invokeMock.mockImplementationOnce(() => {
      throw new Error("sync");
    });
    expect(() => frontendLogger.warn("y")).not.toThrow();
    await Promise.resolve();
  });
});

describe("installConsoleForwarding", () => {
  it("routes console warnings and errors to the program log, once", async () => {
    const original = { warn: console.warn, error: console.error };
    try {
      vi.resetModules();
      const { installConsoleForwarding } = await import("./logger");
      const { invoke: freshInvoke } = await import("./bridge");
      installConsoleForwarding();
      const installed = console.warn;
      installConsoleForwarding();
      expect(console.warn).toBe(installed);
      console.warn("library warning");
      console.error("library error", { code: 1 });
      expect(vi.mocked(freshInvoke).mock.calls).toEqual([
        ["log_frontend_message", { level: "warn", message: "library warning" }],
        ["log_frontend_message", { level: "error", message: 'library error {"code":1}' }],
      ]);
    } finally {
      Object.assign(console, original);
    }
  });
});
