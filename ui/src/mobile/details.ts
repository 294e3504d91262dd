// Texts of the connection details sheet: speeds, duration, the masked local address, and the sample window.
export const SAMPLE_COUNT = 60;

export interface SpeedSample {
  time: number;
  upload: number;
  download: number;
}

export function initialSamples(): SpeedSample[] {
  return Array.from({ length: SAMPLE_COUNT }, (_, i) => ({ time: i, upload: 0, download: 0 }));
}

/** Appends one sample (speeds in KiB/s) and drops the oldest, keeping the window at 60. */
export function pushSpeedSample(samples: readonly SpeedSample[], now: number, uploadBps: number, downloadBps: number): SpeedSample[] {
  const next = samples.slice(samples.length >= SAMPLE_COUNT ? samples.length - SAMPLE_COUNT + 1 : 0);
  next.push({ time: now, upload: uploadBps / 1024, download: downloadBps / 1024 });
  return next;
}

export function formatSpeed(bytesPerSecond: number): string {
  const v = Number.isFinite(bytesPerSecond) ? bytesPerSecond : 0;
  if (v < 1024) return `${Math.round(v)} B/s`;
  if (v < 1048576) return `${(v / 1024).toFixed(1)} kB/s`;
  return `${(v / 1048576).toFixed(1)} MB/s`;
}

export function formatDuration(seconds: number, t: (key: string) => string): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  if (h > 0) return `${h} ${t("hours")} ${m} ${t("minutes")}`;
  return `${m} ${t("minutes")} ${s} ${t("seconds")}`;
}

export function maskLocalIp(ip: string | null | undefined): string {
  if (ip === null || ip === undefined) return "...";
  return ip.replace(/\d+\.\d+$/, "**.***");
}
