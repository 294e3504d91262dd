// Which panel notice the root shows: the first important one, at most once every 12 hours.
import type { Notice } from "../bridge/commands";
import { IMPORTANT_MARK } from "../i18n/fixedTexts";

export { IMPORTANT_MARK };
export const NOTICE_INTERVAL_MS = 43_200_000;

export function noticeKey(id: number): string {
  return `important_notice_shown_${id}`;
}

/** The notice to show now, or null; when one is chosen its time of showing is stored at once. */
export function pickImportantNotice(
  notices: readonly Notice[] | null | undefined,
  nowMs: number,
  storage: Pick<Storage, "getItem" | "setItem"> = window.localStorage,
): Notice | null {
  if (!Array.isArray(notices)) return null;
  const notice = notices.find((n) => typeof n?.title === "string" && n.title.includes(IMPORTANT_MARK));
  if (!notice) return null;
  const key = noticeKey(notice.id);
  let last: string | null = null;
  try {
    last = storage.getItem(key);
  } catch {
    last = null;
  }
  const shownAt = last === null ? Number.NaN : Number(last);
  if (last !== null && Number.isFinite(shownAt) && nowMs - shownAt <= NOTICE_INTERVAL_MS) return null;
  try {
    storage.setItem(key, String(nowMs));
  } catch {
    // Shown anyway; it may come back sooner.
  }
  return notice;
}

/** Notice content is HTML when a "<" followed by a letter has a ">" somewhere after it. */
export function looksLikeHtml(content: string): boolean {
  return /<[a-zA-Z][\s\S]*>/.test(content);
}

/** Only web addresses leave the page, through the system opener. */
export function isWebAddress(url: string): boolean {
  return /^https?:\/\//i.test(url.trim());
}
