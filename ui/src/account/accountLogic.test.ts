import { afterEach, describe, expect, it } from "vitest";
import { SUPPORT_CHANNEL_URL, chatAddress, isOutsideOnly } from "./chatAddress";
import { inviteLink } from "./inviteLink";
import { isHtmlContent, noticePreview, sanitizeNotice } from "./notices";
import { barPercent, groupTrafficByDay } from "./trafficDays";
import { usageBarTone, usagePercent } from "./usage";

// Node follows a change of TZ at once; the page's type set has no Node types.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const savedTz = env.TZ;
afterEach(() => {
  env.TZ = savedTz;
});

describe("traffic log by local day", () => {
  // 2025-12-16 23:30 UTC and 2025-12-17 00:30 UTC.
  const lateUtc = 1765927800;
  const earlyUtc = 1765931400;
  const records = [
    { record_at: lateUtc, u: 100, d: 1000 },
    { record_at: earlyUtc, u: 10, d: 20 },
    { record_at: earlyUtc + 3600, u: 5, d: 5 },
  ];

  it.each([
    ["UTC", [["2025-12-17", "12/17", 40], ["2025-12-16", "12/16", 1100]]],
    ["Asia/Shanghai", [["2025-12-17", "12/17", 1140]]],
    ["America/New_York", [["2025-12-16", "12/16", 1140]]],
  ])("in %s", (tz, expected) => {
    env.TZ = tz;
    const { days } = groupTrafficByDay(records);
    expect(days.map((d) => [d.key, d.label, d.total])).toEqual(expected);
  });

  it("sums a day, sorts newest first and scales to the busiest day's total", () => {
    env.TZ = "UTC";
    const s = groupTrafficByDay([
      { record_at: 1704067200, u: 1, d: 2 }, // 2024-01-01
      { record_at: 1706745600, u: 30, d: 70 }, // 2024-02-01
      { record_at: 1704070800, u: 3, d: 4 }, // 2024-01-01
      { record_at: 1733011200, u: 0, d: 50 }, // 2024-12-01
    ]);
    expect(s.days.map((d) => d.key)).toEqual(["2024-12-01", "2024-02-01", "2024-01-01"]);
    expect(s.days[2]).toEqual({ key: "2024-01-01", label: "1/1", upload: 4, download: 6, total: 10 });
    expect(s.scale).toBe(100);
    expect([s.upload, s.download, s.total]).toEqual([34, 126, 160]);
    expect(barPercent(s.days[0].download, s.scale)).toBe(50);
    expect(barPercent(s.days[1].download, s.scale)).toBe(70);
  });

  it("has scale 1 without days and no bar width when every total is 0", () => {
    expect(groupTrafficByDay([]).scale).toBe(1);
    const zero = groupTrafficByDay([{ record_at: 1704067200, u: 0, d: 0 }]);
    expect(zero.scale).toBe(0);
    expect(barPercent(0, zero.scale)).toBe(0);
  });
});

describe("notice content", () => {
  it.each([
    ["<p>Hi</p>", true],
    ["a <b>bold</b> word", true],
    ["x < 3 and y > 2", false],
    ["<3 you >", false],
    ["a<b", false],
    ["plain", false],
  ])("%s is HTML: %s", (content, html) => expect(isHtmlContent(content)).toBe(html));

  it("previews HTML without tags and always with dots, plain text with dots only past 100 characters", () => {
    const thirty = "<p>" + "x".repeat(23) + "</p>";
    expect(thirty).toHaveLength(30);
    expect(noticePreview(thirty)).toBe("x".repeat(23) + "...");
    expect(noticePreview("y".repeat(100))).toBe("y".repeat(100));
    expect(noticePreview("y".repeat(101))).toBe("y".repeat(100) + "...");
    expect(noticePreview("<b>" + "z".repeat(150) + "</b>")).toBe("z".repeat(100) + "...");
  });

  it("removes scripts, styles, frames, objects, handlers and script addresses; keeps formatting, lists, links, images", () => {
    const dirty =
      '<p onclick="x()">Hi <b>there</b><script>alert(1)</script><style>p{}</style></p>' +
      '<iframe src="https://evil.example"></iframe><object data="x"></object><embed src="y">' +
      '<a href="javascript:alert(1)">bad</a><a href="https://ok.example/">ok</a>' +
      '<ul><li>one</li></ul><img src="https://img.example/a.png" onerror="x()" alt="pic">';
    const clean = sanitizeNotice(dirty);
    for (const gone of ["script", "style", "iframe", "object", "embed", "onclick", "onerror", "javascript:", "alert"]) {
      expect(clean).not.toContain(gone);
    }
    for (const kept of ["<b>there</b>", '<a href="https://ok.example/">ok</a>', "<ul><li>one</li></ul>", '<img src="https://img.example/a.png" alt="pic">']) {
      expect(clean).toContain(kept);
    }
  });
});

describe("invitation links", () => {
  it.each([
    ["http://localhost:1420", "https://panel.example", "http://localhost:1420/#/register?code=AB12"],
    ["app://main", "https://panel.example/api/v1", "https://panel.example/#/register?code=AB12"],
    ["app://main", "http://127.0.0.1:8080", "http://127.0.0.1:8080/#/register?code=AB12"],
    ["null", null, "AB12"],
    ["app://main", "ftp://x", "AB12"],
  ])("page %s, panel %s", (page, panel, link) => expect(inviteLink("AB12", page, panel)).toBe(link));
});

describe("usage bar", () => {
  it.each([
    [0, 0, 0, "normal"],
    [50, 0, 0, "normal"],
    [70, 100, 70, "normal"],
    [71, 100, 71, "warning"],
    [90, 100, 90, "warning"],
    [905, 1000, 90.5, "danger"],
    [300, 100, 100, "danger"],
  ])("%s of %s", (used, total, percent, tone) => {
    expect(usagePercent(used, total)).toBeCloseTo(percent);
    expect(usageBarTone(usagePercent(used, total))).toBe(tone);
  });
});

describe("support chat address", () => {
  it("falls back to the built-in channel, which opens outside", () => {
    expect(chatAddress(null)).toBe(SUPPORT_CHANNEL_URL);
    expect(isOutsideOnly(chatAddress(null))).toBe(true);
  });
  it.each([
    ["https://chat.example/embed/?website_id=1", false],
    ["http://127.0.0.1:9000/chat?email=a", false],
    ["https://chat.example/embed/?ref=https://t.me/x", true],
    ["https://twitter.com/support", true],
    ["https://x.com/support", true],
    ["https://help.example/?via=Telegram", true],
    ["javascript:alert(1)", true],
    ["file:///etc/passwd", true],
  ])("%s outside-only: %s", (url, outside) => expect(isOutsideOnly(url)).toBe(outside));
});
