// The page languages, in the order of the dictionary's columns.
export const LANGUAGES = ["en", "zh-CN", "zh-TW", "jp", "nl", "de", "fr", "es", "pt", "ru"] as const;
export type Language = (typeof LANGUAGES)[number];
