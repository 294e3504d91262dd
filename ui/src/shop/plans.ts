// The shop's data layer: periods, plan types, plan descriptions, coupon arithmetic and the plans cache.
import { appConfig } from "../config";

export type PeriodKey =
  | "month_price"
  | "quarter_price"
  | "half_year_price"
  | "year_price"
  | "two_year_price"
  | "three_year_price"
  | "onetime_price";

export type PlanType = "periodic" | "onetime";

export interface Plan {
  id: number;
  name: string;
  show: boolean;
  content: string | null;
  transfer_enable: number;
  device_limit?: number | null;
  speed_limit?: number | null;
  month_price?: number | null;
  quarter_price?: number | null;
  half_year_price?: number | null;
  year_price?: number | null;
  two_year_price?: number | null;
  three_year_price?: number | null;
  onetime_price?: number | null;
  [key: string]: unknown;
}

export interface PeriodInfo {
  key: PeriodKey;
  /** Dictionary key of the period's name. */
  dictKey: string;
}

export const PERIODS: readonly PeriodInfo[] = [
  { key: "month_price", dictKey: "period_month" },
  { key: "quarter_price", dictKey: "period_quarter" },
  { key: "half_year_price", dictKey: "period_half_year" },
  { key: "year_price", dictKey: "period_year" },
  { key: "two_year_price", dictKey: "period_two_year" },
  { key: "three_year_price", dictKey: "period_three_year" },
  { key: "onetime_price", dictKey: "period_onetime" },
];

export const periodicPriceKeys: readonly PeriodKey[] = PERIODS.slice(0, 6).map((p) => p.key);

export function periodInfo(key: string): PeriodInfo | undefined {
  return PERIODS.find((p) => p.key === key);
}

export function priceOf(plan: Plan, period: string): number | null {
  const value = plan[period];
  return typeof value === "number" ? value : null;
}

export function isPeriodic(plan: Plan): boolean {
  return periodicPriceKeys.some((key) => priceOf(plan, key) !== null);
}

export function isOnetime(plan: Plan): boolean {
  return priceOf(plan, "onetime_price") !== null;
}

export function availablePeriods(plan: Plan, type: PlanType): PeriodKey[] {
  if (type === "onetime") return isOnetime(plan) ? ["onetime_price"] : [];
  return periodicPriceKeys.filter((key) => priceOf(plan, key) !== null);
}

export function plansOfType(plans: readonly Plan[], type: PlanType): Plan[] {
  return plans.filter(type === "onetime" ? isOnetime : isPeriodic);
}

export function countPlans(plans: readonly Plan[]): { periodic: number; onetime: number } {
  return { periodic: plans.filter(isPeriodic).length, onetime: plans.filter(isOnetime).length };
}

export function shownPlans(list: unknown): Plan[] {
  return Array.isArray(list) ? (list as Plan[]).filter((p) => p && p.show === true) : [];
}

export interface Feature {
  text: string;
  support: boolean;
}

export interface PlanContent {
  type: "text" | "json" | "html";
  features: Feature[];
}

function textOf(item: Record<string, unknown>): string {
  const value = item.feature ?? item.text ?? "";
  return typeof value === "string" ? value : String(value);
}

function fromJson(value: unknown): Feature[] {
  const features: Feature[] = [];
  if (Array.isArray(value)) {
    for (const item of value) {
      if (typeof item === "string") {
        if (item) features.push({ text: item, support: true });
      } else if (item && typeof item === "object") {
        const record = item as Record<string, unknown>;
        const text = textOf(record);
        const support = "support" in record ? Boolean(record.support) : true;
        if (text) features.push({ text, support });
      }
    }
    return features;
  }
  if (value && typeof value === "object") {
    const record = value as Record<string, unknown>;
    const items = Array.isArray(record.features)
      ? record.features
      : Array.isArray(record.items)
        ? record.items
        : Object.values(record);
    for (const item of items) {
      if (typeof item === "string") {
        if (item) features.push({ text: item, support: true });
      } else if (item && typeof item === "object") {
        const entry = item as Record<string, unknown>;
        const text = textOf(entry);
        const support = entry.support === undefined || entry.support === null ? true : Boolean(entry.support);
        if (text) features.push({ text, support });
      }
    }
  }
  return features;
}

const HTML_TAG = /<[a-z][\s\S]*>/i;
const BREAKS = /\r?\n|\r|<br\s*\/?>/i;

export function parsePlanContent(content: string | null | undefined): PlanContent {
  if (content === null || content === undefined || content.trim() === "") return { type: "text", features: [] };
  const trimmed = content.trim();
  if (trimmed.startsWith("[") || trimmed.startsWith("{")) {
    try {
      const features = fromJson(JSON.parse(trimmed));
      if (features.length > 0) return { type: "json", features };
    } catch {
      // not JSON: read it as text below
    }
  }
  // Line-break tags alone still make a plain list.
  if (HTML_TAG.test(trimmed.replace(/<br\s*\/?>/gi, "\n"))) return { type: "html", features: [{ text: trimmed, support: true }] };
  const features = trimmed
    .split(new RegExp(BREAKS.source, "gi"))
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "")
    .map((text) => ({ text, support: true }));
  return { type: "text", features };
}

/** Coupon arithmetic in cents: type 1 takes a fixed amount off, any other type a percentage. */
export function applyDiscount(price: number, type: number, value: number): number {
  if (type === 1) return Math.max(0, price - value);
  return Math.floor((price * (100 - value)) / 100);
}

export const PLANS_CACHE_KEY = `${appConfig.appId}-plans-cache`;
export const PLANS_CACHE_MS = 300000;

export function readPlansCache(now = Date.now()): Plan[] | null {
  try {
    const raw = sessionStorage.getItem(PLANS_CACHE_KEY);
    if (!raw) return null;
    const record = JSON.parse(raw) as { data?: unknown; timestamp?: unknown };
    if (!record || !Array.isArray(record.data) || typeof record.timestamp !== "number") return null;
    if (now - record.timestamp >= PLANS_CACHE_MS) return null;
    return record.data as Plan[];
  } catch {
    return null;
  }
}

export function writePlansCache(data: Plan[], now = Date.now()): void {
  try {
    sessionStorage.setItem(PLANS_CACHE_KEY, JSON.stringify({ data, timestamp: now }));
  } catch {
    // storage full or unavailable: run without the cache
  }
}

/** The period a card shows: its own choice, not the shop's, when the shop's is not sold. */
export function cardPeriod(plan: Plan, type: PlanType, preferred: string): { period: string; price: number | null } {
  const periods = availablePeriods(plan, type);
  if (periods.length === 0) return { period: type === "onetime" ? "onetime_price" : preferred, price: null };
  const period = type === "onetime" ? periods[0] : periods.includes(preferred as PeriodKey) ? preferred : periods[0];
  return { period, price: priceOf(plan, period) };
}
