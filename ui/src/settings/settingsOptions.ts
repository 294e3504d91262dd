// What the settings panel offers and the figures it shows, free of React.
import type { User } from "../bridge/commands";

export const settingsLanguageOptions: readonly { code: string; label: string; flag: string }[] = [
  { code: "en", label: "English", flag: "🇺🇸" },
  { code: "zh-CN", label: "中文 (简体)", flag: "🇨🇳" },
  { code: "zh-TW", label: "中文 (繁體)", flag: "🇨🇳" },
  { code: "jp", label: "日本語", flag: "🇯🇵" },
  { code: "nl", label: "Nederlands", flag: "🇳🇱" },
  { code: "de", label: "Deutsch", flag: "🇩🇪" },
  { code: "fr", label: "Français", flag: "🇫🇷" },
  { code: "es", label: "Español", flag: "🇪🇸" },
  { code: "pt", label: "Português", flag: "🇵🇹" },
  { code: "ru", label: "Русский", flag: "🇷🇺" },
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

export const accountServices: readonly { id: ServiceId; label: string; view: string | null }[] = [
  { id: "shop", label: "购买套餐", view: "shop" },
  { id: "traffic-log", label: "流量记录", view: "traffic-log" },
  { id: "orders", label: "我的订单", view: "orders" },
  { id: "support", label: "在线客服", view: null },
  { id: "invite", label: "我的邀请", view: "invite" },
  { id: "notices", label: "公告通知", view: "notices" },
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

export function scaleLabel(scale: number, isAuto: boolean): string {
  const p = Math.round(scale * 100);
  return isAuto ? `自动 (${p}%)` : `${p}%`;
}

export function isScaleChosen(option: number, scale: number, isAuto: boolean): boolean {
  return !isAuto && Math.abs(option - scale) < 0.01;
}

export function languageLabel(code: string): string {
  return settingsLanguageOptions.find((o) => o.code === code)?.label ?? "";
}
