import { describe, expect, it } from "vitest";
import { RETRY_SHOWN_MS, retryTimeLeft } from "./startupRetry";

describe("retryTimeLeft", () => {
  it.each([
    ["still loading long after", "loading", 5000, RETRY_SHOWN_MS],
    ["failed again at once", "init_error", 10, RETRY_SHOWN_MS - 10],
    ["failed again late", "init_error", 2000, 0],
    ["went on to sign-in", "login", 100, RETRY_SHOWN_MS - 100],
  ])("%s", (_, view, elapsed, left) => {
    expect(retryTimeLeft(view, 1000, 1000 + elapsed)).toBe(left);
  });
});
