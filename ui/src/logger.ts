// The page's logger: warnings and errors go to the program log, nothing is printed in the page.
import { invoke } from "./bridge";

type LogFn = (...values: unknown[]) => void;

export interface FrontendLogger {
  log: LogFn;
  debug: LogFn;
  info: LogFn;
  warn: LogFn;
  error: LogFn;
}

function formatValue(value: unknown): string {
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    return value.stack ? `${head}\n${value.stack}` : head;
  }
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? "";
  } catch {
    return String(value);
  }
}

/** The text one logger call sends: every value formatted, joined by one blank. */
export function formatLogMessage(values: unknown[]): string {
  return values.map(formatValue).join(" ");
}

function forward(level: "warn" | "error", values: unknown[]): void {
  try {
    invoke("log_frontend_message", { level, message: formatLogMessage(values) }).catch(() => {});
  } catch {
    // Logging must never throw into its caller.
  }
}

// The local sinks print nothing: the page console is forwarded here, so printing would loop.
const silent: LogFn = () => {};

export const frontendLogger: FrontendLogger = Object.freeze({
  log: silent,
  debug: silent,
  info: silent,
  warn: (...values: unknown[]) => forward("warn", values),
  error: (...values: unknown[]) => forward("error", values),
});

let consoleForwarded = false;

/** Sends every console warning and error of the page, libraries included, to the program log. Once per page. */
export function installConsoleForwarding(): void {
  if (consoleForwarded) return;
  consoleForwarded = true;
  console.warn = frontendLogger.warn;
  console.error = frontendLogger.error;
}
