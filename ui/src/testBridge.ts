// The bridge as unit tests see it: `invoke` is a mock and `listen` keeps each event's handler, so a test can
// send what the shell would. In a test file:
//   vi.mock("../bridge", async (importOriginal) => (await import("../testBridge")).bridgeStandIn(importOriginal));
import { vi } from "vitest";
import type { ShellEvent } from "./bridge";

export type Handler = (e: ShellEvent) => void;

/** The handler `listen` holds for each event name. */
export const handlers = new Map<string, Handler>();

export async function bridgeStandIn(importOriginal: <T>() => Promise<T>) {
  return {
    invocationReply: (await importOriginal<typeof import("./bridge")>()).invocationReply,
    invoke: vi.fn(),
    listen: vi.fn((event: string, handler: Handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }),
  };
}
