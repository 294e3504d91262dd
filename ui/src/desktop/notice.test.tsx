import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invoke: vi.fn(() => Promise.resolve(null)), listen: vi.fn(() => () => {}) }));

import { invoke } from "../bridge";
import { NoticeDialog } from "./NoticeDialog";
import { NOTICE_INTERVAL_MS, looksLikeHtml, noticeKey, pickImportantNotice } from "./noticeRule";
import { sanitizeNoticeHtml } from "./sanitize";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const important = { id: 7, title: "【重要】维护", content: "x" };
const second = { id: 8, title: "【重要】另一条", content: "y" };
const plain = { id: 1, title: "普通", content: "z" };

describe("pickImportantNotice", () => {
  const at = (h: number, m = 0) => Date.UTC(2026, 0, 10, h, m);

  it("takes only the first important notice of the list", () => {
    expect(pickImportantNotice([plain, important, second], at(10))).toBe(important);
    expect(pickImportantNotice([plain, important, second], at(23))).toBe(important);
    expect(localStorage.getItem(noticeKey(8))).toBeNull();
  });

  it("shows a notice again only after 12 hours and stores the time of showing", () => {
    expect(pickImportantNotice([important], at(10))).toBe(important);
    expect(localStorage.getItem("important_notice_shown_7")).toBe(String(at(10)));
    expect(pickImportantNotice([important], at(15))).toBeNull();
    expect(pickImportantNotice([important], at(10) + NOTICE_INTERVAL_MS)).toBeNull();
    expect(pickImportantNotice([important], at(22, 1))).toBe(important);
    expect(localStorage.getItem("important_notice_shown_7")).toBe(String(at(22, 1)));
  });

  it.each([[null], [[]], [[plain]]])("shows nothing for %j", (notices) => {
    expect(pickImportantNotice(notices as never, at(10))).toBeNull();
  });
});

describe("notice content", () => {
  it.each([
    ["<b>bold</b>", true],
    ["a < b and c > d", false],
    ["1<2 but 3>2", false],
    ["plain text", false],
    ["see <p>this</p>", true],
  ])("%j is HTML: %s", (content, html) => {
    expect(looksLikeHtml(content)).toBe(html);
  });

  it.each([
    ['<p onclick="alert(1)">hi</p>', "<p>hi</p>"],
    ["<script>alert(1)</script><b>x</b>", "<b>x</b>"],
    ['<a href="javascript:alert(1)">x</a>', "<a>x</a>"],
    ['<iframe src="https://x"></iframe>ok', "ok"],
    ['<img src=x onerror="alert(1)">', ""],
    ['<a href="https://example.com" target="_blank">x</a>', '<a href="https://example.com">x</a>'],
  ])("sanitises %j to %j", (dirty, clean) => {
    expect(sanitizeNoticeHtml(dirty)).toBe(clean);
  });

  it("renders HTML bold, keeps plain text with its line breaks, and sends links to the system opener", () => {
    const { rerender } = render(
      <NoticeDialog notice={{ id: 1, title: "t", content: '<b>bold</b> <a href="https://example.com/n">more</a>' }} onClose={() => {}} />,
    );
    expect(screen.getByTestId("notice-html").querySelector("b")?.textContent).toBe("bold");
    screen.getByText("more").click();
    expect(invoke).toHaveBeenCalledWith("open_external_url", { url: "https://example.com/n" });
    rerender(<NoticeDialog notice={{ id: 1, title: "t", content: "1 < 2\nnext" }} onClose={() => {}} />);
    expect(screen.getByTestId("notice-text").textContent).toBe("1 < 2\nnext");
  });
});
