// Panel-supplied HTML, made safe to show: no scripts, handlers, frames, forms or script addresses.
import DOMPurify from "dompurify";

const ALLOWED_TAGS = [
  "a", "b", "strong", "i", "em", "u", "s", "del", "p", "br", "span", "div", "ul", "ol", "li",
  "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "code", "pre", "hr", "small", "sub", "sup", "mark",
];
const ALLOWED_ATTR = ["href", "title"];

export function sanitizeNoticeHtml(html: string): string {
  const clean = DOMPurify.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
  });
  return typeof clean === "string" ? clean : String(clean);
}
