// A command's failure as a toast's title and description in the page's language: error codes by the page's own
// table, the back end's fixed texts and the panel's known messages by their wording; anything else as it came.
import { BACKEND_HEADS, BACKEND_PATTERNS, BACKEND_TEXTS, PANEL_TEXTS } from "../i18n/fixedTexts";
import type { Translate } from "../i18n/language";

export interface MappedError {
  title: string;
  description?: string;
}

/** Dictionary keys of each error code's title and description. */
const TABLE: Record<string, { title: string; description?: string }> = {
  E4001: { title: "err_auth_failed", description: "err_wrong_credentials" },
  E4002: { title: "err_email_exists", description: "err_email_registered" },
  E4003: { title: "err_server", description: "err_service_unavailable" },
  E4004: { title: "err_auth_failed", description: "err_sign_in_again" },
  E4005: { title: "err_login_expired", description: "err_sign_in_again" },
  E4006: { title: "err_request_timeout", description: "err_network_slow" },
  E5001: { title: "err_network", description: "err_cannot_reach_server" },
  E5002: { title: "err_server", description: "err_service_unavailable" },
  E6001: { title: "err_bad_params", description: "err_params_invalid" },
  E6002: { title: "err_low_balance" },
  E6003: { title: "err_plan_expired" },
  E6004: { title: "create_order_failed" },
  E6005: { title: "payment_methods_failed" },
  E6006: { title: "checkout_failed" },
};

const CATEGORY_TITLES: Record<string, string> = {
  auth: "err_category_auth",
  network: "err_network",
  business: "err_category_business",
};

const FALLBACK_TITLE = "err_operation_failed";


// Panels differ in their punctuation: full-width and ASCII commas and stops are not part of the wording.
function panelKey(text: string): string {
  return /[\u4e00-\u9fff]/.test(text) ? text.replace(/[\uff0c\u3002,.\uff01!\s]/g, "") : text.replace(/[.!]+$/, "");
}

const PANEL_LOOKUP = new Map(Object.entries(PANEL_TEXTS).map(([text, key]) => [panelKey(text), key]));

/** A back-end or panel text in the page's language where its wording is known; any other text as it is. A known
 * head's detail is read the same way: the back end wraps one failure's text in another's. */
export function backendText(text: string, t: Translate): string {
  const trimmed = text.trim();
  const whole = Object.hasOwn(BACKEND_TEXTS, trimmed) ? BACKEND_TEXTS[trimmed] : undefined;
  if (whole) return t(whole);
  const panel = PANEL_LOOKUP.get(panelKey(trimmed));
  if (panel) return t(panel);
  for (const [pattern, key, names] of BACKEND_PATTERNS) {
    const found = pattern.exec(trimmed);
    if (found) return t(key, Object.fromEntries(names.map((name, i) => [name, found[i + 1]])));
  }
  for (const [head, key] of BACKEND_HEADS) {
    if (text.startsWith(head)) return t(key, { detail: backendText(text.slice(head.length), t) });
  }
  return text;
}

/** The one line a failure shows where there is room for its text only: the mapped description, else the title. */
export function failureMessage(failure: unknown, t: Translate): string {
  const mapped = errorMapper(failure instanceof Error ? failure.message : failure, t);
  return mapped.description ?? mapped.title;
}

function mapRecord(record: Record<string, unknown>, t: Translate): MappedError {
  const row = typeof record.code === "string" && Object.hasOwn(TABLE, record.code) ? TABLE[record.code] : undefined;
  if (row) return row.description ? { title: t(row.title), description: t(row.description) } : { title: t(row.title) };
  const category = typeof record.category === "string" && Object.hasOwn(CATEGORY_TITLES, record.category) ? record.category : "";
  const title = t(CATEGORY_TITLES[category] ?? FALLBACK_TITLE);
  const message = record.message;
  return message === undefined || message === null ? { title } : { title, description: backendText(String(message), t) };
}

export function errorMapper(failure: unknown, t: Translate): MappedError {
  if (typeof failure === "string") {
    try {
      const parsed = JSON.parse(failure) as unknown;
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
        return mapRecord(parsed as Record<string, unknown>, t);
      }
    } catch {
      // not JSON
    }
    return { title: t(FALLBACK_TITLE), description: backendText(failure, t) };
  }
  if (failure && typeof failure === "object" && "code" in failure) {
    return mapRecord(failure as Record<string, unknown>, t);
  }
  return { title: t(FALLBACK_TITLE), description: backendText(String(failure), t) };
}
