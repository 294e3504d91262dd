// The start-up failure screen's retry: it stays on screen with a busy button while the start-up runs again,
// and for a short while at least, so that an attempt that fails at once is still seen to have run.

export const RETRY_SHOWN_MS = 800;

/** Milliseconds the retry still shows as running; 0 once it may end (the start-up has settled and the time is up). */
export function retryTimeLeft(view: string, startedAt: number, now: number): number {
  if (view === "loading") return RETRY_SHOWN_MS;
  return Math.max(0, startedAt + RETRY_SHOWN_MS - now);
}
