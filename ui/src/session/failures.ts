// Reading a command's failure: a plain text, or the JSON text of the back end's error record.
import { SESSION_OVER_TEXTS } from "../i18n/fixedTexts";

export interface CommandFailure {
  code: string | null;
  message: string;
}

export function readCommandFailure(failure: unknown): CommandFailure {
  if (typeof failure === "string") {
    try {
      const parsed = JSON.parse(failure) as unknown;
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
        const record = parsed as Record<string, unknown>;
        return {
          code: typeof record.code === "string" ? record.code : null,
          message: typeof record.message === "string" ? record.message : failure,
        };
      }
      return { code: null, message: failure };
    } catch {
      return { code: null, message: failure };
    }
  }
  if (failure instanceof Error) return { code: null, message: failure.message };
  return { code: null, message: String(failure) };
}

/** The text a form shows for a failure: the record's message, the text itself, or the fallback. */
export function failureText(failure: unknown, fallback: string): string {
  if (typeof failure === "string") {
    try {
      const parsed = JSON.parse(failure) as unknown;
      if (parsed && typeof parsed === "object" && typeof (parsed as { message?: unknown }).message === "string") {
        return (parsed as { message: string }).message;
      }
    } catch {
      // not JSON: the text itself
    }
    return failure;
  }
  if (failure instanceof Error) return failure.message;
  return fallback;
}

/** Whether a start-up failure of get_user_info means the session is over. */
export function endsSession(failure: CommandFailure): boolean {
  return (
    SESSION_OVER_TEXTS.some((text) => failure.message.includes(text)) ||
    failure.code === "E4004" ||
    failure.code === "E4005"
  );
}
