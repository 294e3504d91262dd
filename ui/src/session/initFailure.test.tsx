import { cleanup, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge/commands", () => ({ commands: { copyRecentLogs: vi.fn() } }));

import { commands } from "../bridge/commands";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { InitFailureDetail } from "./InitFailureDetail";
import { initFailureCause, useInitFailureDetail } from "./initFailure";

const copyRecentLogs = vi.mocked(commands.copyRecentLogs);
afterEach(() => {
  cleanup();
  copyRecentLogs.mockReset();
});

describe("initFailureCause", () => {
  it.each([
    ["the newest failure line's cause", "a\n2026-01-01 ERROR [OSS] OSS init failed: first\nb\nx OSS init failed: no storage link answered\nc", "no storage link answered"],
    ["a guest configuration failure", "x V2B config failed: HTTP 502", "HTTP 502"],
    [
      "the message of a log record",
      '{"timestamp":"t","level":"ERROR","fields":{"message":"OSS init failed: All OSS links failed"},"target":"oss","filename":"a.cc","line_number":48}',
      "All OSS links failed",
    ],
    ["no failure line", "Initializing OSS config...\nother", null],
    ["an empty cause is no cause", "x OSS init failed: ", null],
    ["no log", "", null],
  ])("%s", (_case, log, cause) => {
    expect(initFailureCause(log)).toBe(cause);
  });
});

describe("the failure screen's detail", () => {
  it("reads the cause once per failure and tells a failed retry", async () => {
    copyRecentLogs.mockResolvedValue("x OSS init failed: every storage link refused");
    const { result, rerender } = renderHook(({ shown, failures }) => useInitFailureDetail(shown, failures), {
      initialProps: { shown: true, failures: 1 },
    });
    await waitFor(() => expect(result.current.cause).toBe("every storage link refused"));
    expect(result.current.retryFailed).toBe(false);
    rerender({ shown: true, failures: 1 });
    expect(copyRecentLogs).toHaveBeenCalledTimes(1);
    rerender({ shown: true, failures: 2 });
    await waitFor(() => expect(copyRecentLogs).toHaveBeenCalledTimes(2));
    expect(result.current.retryFailed).toBe(true);
    rerender({ shown: false, failures: 2 });
    expect(result.current).toEqual({ cause: null, retryFailed: false });
  });

  it("draws the cause and the retry's failure in the page's language", async () => {
    render(
      <LanguageProvider>
        <InitFailureDetail cause="every storage link refused" retryFailed />
      </LanguageProvider>,
    );
    expect(screen.getByTestId("init-error-cause").textContent).toBe("every storage link refused");
    await waitFor(() => expect(screen.getByTestId("init-retry-failed").textContent).toBe("The retry failed too"));
  });
});
