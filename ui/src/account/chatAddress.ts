// Where the support chat lives: framed inside the panel, or, for channels that cannot be framed, opened outside.

// The support channel on a messaging service; a deployment setting.
export const SUPPORT_CHANNEL_URL: string = import.meta.env.VITE_SUPPORT_CHANNEL_URL ?? "https://t.me/tessavorn_support";

// A messaging service's short-link host and name, and the former and current hosts of a micro-blogging service.
const OUTSIDE_ONLY_MARKERS = ["//t.me", "telegram", "twitter.com", "//x.com"];

export function chatAddress(built: string | null | undefined): string {
  return built || SUPPORT_CHANNEL_URL;
}

/** Only web addresses are ever framed; the markers' channels refuse framing, so they open outside too. */
export function isOutsideOnly(address: string): boolean {
  const lower = address.toLowerCase();
  if (!/^https?:\/\//.test(lower)) return true;
  return OUTSIDE_ONLY_MARKERS.some((marker) => lower.includes(marker));
}

export const STALE_CHAT_MS = 300000;
