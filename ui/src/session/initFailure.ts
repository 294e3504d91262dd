// What the start-up failure screen says beyond the failure's code: the cause the back end wrote to its log with
// that failure (the command itself answers only the code), and whether a retry has failed again.
import { useEffect, useRef, useState } from "react";
import { commands } from "../bridge/commands";

// The log lines the back end writes just before it answers a start-up failure code, each followed by the cause.
const CAUSE_MARKERS = ["OSS init failed: ", "V2B config failed: "];
const LINES_READ = 200;

// A log line is a JSON record whose message is `fields.message`; a line that is no record is its own message.
function messageOf(line: string): string {
  try {
    const record = JSON.parse(line) as { fields?: { message?: unknown } } | null;
    const message = record?.fields?.message;
    if (typeof message === "string") return message;
  } catch {
    // not a record
  }
  return line;
}

/** The cause in the newest start-up failure line of a log text; null without one. */
export function initFailureCause(logText: string): string | null {
  const lines = logText.split("\n");
  for (let i = lines.length - 1; i >= 0; i--) {
    if (!CAUSE_MARKERS.some((marker) => lines[i].includes(marker))) continue;
    const message = messageOf(lines[i]);
    for (const marker of CAUSE_MARKERS) {
      const at = message.indexOf(marker);
      if (at >= 0) {
        const cause = message.slice(at + marker.length).trim();
        if (cause) return cause;
      }
    }
  }
  return null;
}

/**
 * While the failure screen shows: the cause of the failure (read once per failure) and whether it is the failure
 * of a retry. `failures` counts the start-up failures of this page.
 */
export function useInitFailureDetail(shown: boolean, failures: number): { cause: string | null; retryFailed: boolean } {
  const [cause, setCause] = useState<string | null>(null);
  const read = useRef(-1);
  useEffect(() => {
    if (!shown || read.current === failures) return;
    read.current = failures;
    commands.copyRecentLogs(LINES_READ).then(
      (text) => setCause(initFailureCause(String(text ?? ""))),
      () => setCause(null),
    );
  }, [shown, failures]);
  return { cause: shown ? cause : null, retryFailed: shown && failures > 1 };
}
