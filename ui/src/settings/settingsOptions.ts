// What the settings panel offers and the figures it shows, free of React.
import type { User } from "../bridge/commands";
import { languageNames } from "../i18n/languageNames";
import type { Translate } from "../i18n/language";

export const settingsLanguageOptions: readonly { code: string; label: string; flag: string }[] = [
  { code: "en", label: languageNames["en"], flag: "🇺🇸" },
  { code: "zh-CN", label: languageNames["zh-CN"], flag: "🇨🇳" },
  { code: "zh-TW", label: languageNames["zh-TW"], flag: "🇹🇼" },
  { code: "jp", label: languageNames["jp"], flag: "🇯🇵" },
  { code: "nl", label: languageNames["nl"], flag: "🇳🇱" },
  { code: "de", label: languageNames["de"], flag: "🇩🇪" },
  { code: "fr", label: languageNames["fr"], flag: "🇫🇷" },
  { code: "es", label: languageNames["es"], flag: "🇪🇸" },
  { code: "pt", label: languageNames["pt"], flag: "🇵🇹" },
  { code: "ru", label: languageNames["ru"], flag: "🇷🇺" },
];

export const scaleOptions: readonly { value: number; label: string }[] = [
  { value: 0.5, label: "50%" },
  { value: 0.65, label: "65%" },
  { value: 0.8, label: "80%" },
  { value: 0.9, label: "90%" },
  { value: 1, label: "100%" },
  { value: 1.1, label: "110%" },
  { value: 1.25, label: "125%" },
];

export type ServiceId = "shop" | "traffic-log" | "orders" | "support" | "invite" | "notices";

/** The account services; `label` is a dictionary key. */
export const accountServices: readonly { id: ServiceId; label: string; view: string | null }[] = [
  { id: "shop", label: "shop_title", view: "shop" },
  { id: "traffic-log", label: "traffic_logs", view: "traffic-log" },
  { id: "orders", label: "my_orders", view: "orders" },
  { id: "support", label: "menu_support", view: null },
  { id: "invite", label: "menu_invite", view: "invite" },
  { id: "notices", label: "notices_title", view: "notices" },
];

export interface TrafficFigures {
  total: number;
  used: number;
  remaining: number;
  percent: number;
}

const num = (value: unknown) => (Number.isFinite(Number(value)) ? Number(value) : 0);

export function trafficFigures(user: Pick<User, "transfer_enable" | "upload_traffic" | "download_traffic">): TrafficFigures {
  const total = num(user.transfer_enable);
  const used = num(user.upload_traffic) + num(user.download_traffic);
  const remaining = Math.max(0, total - used);
  const percent = total > 0 ? Math.min(100, (used / total) * 100) : 0;
  return { total, used, remaining, percent };
}

export function scaleLabel(scale: number, isAuto: boolean, t: Translate): string {
  const p = Math.round(scale * 100);
  return isAuto ? t("scale_auto", { percent: p }) : `${p}%`;
}

export function isScaleChosen(option: number, scale: number, isAuto: boolean): boolean {
  return !isAuto && Math.abs(option - scale) < 0.01;
}

export function languageLabel(code: string): string {
  return settingsLanguageOptions.find((o) => o.code === code)?.label ?? "";
}

/** A theme colour as CSS: hex values stand as they are, the rest are HSL components. */
export const hsl = (value: string) => (value.startsWith("#") ? value : `hsl(${value})`);
