// The traffic log as one row per calendar day, newest first, in the local time zone.
import type { TrafficRecord } from "./types";

export interface TrafficDay {
  key: string;
  label: string;
  upload: number;
  download: number;
  total: number;
}

export interface TrafficSummary {
  days: TrafficDay[];
  scale: number;
  upload: number;
  download: number;
  total: number;
}

function bytes(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

export function groupTrafficByDay(records: readonly TrafficRecord[]): TrafficSummary {
  const byKey = new Map<string, TrafficDay>();
  for (const record of records) {
    const at = new Date(bytes(record.record_at) * 1000);
    const month = at.getMonth() + 1;
    const day = at.getDate();
    const key = `${at.getFullYear()}-${String(month).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
    let row = byKey.get(key);
    if (!row) {
      row = { key, label: `${month}/${day}`, upload: 0, download: 0, total: 0 };
      byKey.set(key, row);
    }
    const u = bytes(record.u);
    const d = bytes(record.d);
    row.upload += u;
    row.download += d;
    row.total += u + d;
  }
  const days = [...byKey.values()].sort((a, b) => (a.key < b.key ? 1 : a.key > b.key ? -1 : 0));
  const scale = days.length ? Math.max(...days.map((d) => d.total)) : 1;
  let upload = 0;
  let download = 0;
  for (const d of days) {
    upload += d.upload;
    download += d.download;
  }
  return { days, scale, upload, download, total: upload + download };
}

/** A bar's width in per cent of the largest day's total. */
export function barPercent(value: number, scale: number): number {
  return scale > 0 ? (value / scale) * 100 : 0;
}
