// Notice content: telling HTML from plain text, the collapsed preview and the sanitised HTML.
import DOMPurify from "dompurify";

/** HTML when a "<" is directly followed by a letter and a ">" comes somewhere after it. */
export function isHtmlContent(content: string): boolean {
  return /<[a-zA-Z][\s\S]*>/.test(content);
}

/** At most 100 characters; HTML loses its tags and always ends in "...". */
export function noticePreview(content: string): string {
  if (isHtmlContent(content)) return `${content.replace(/<[^>]*>/g, "").slice(0, 100)}...`;
  return content.length > 100 ? `${content.slice(0, 100)}...` : content;
}

const ALLOWED_TAGS = [
  "a", "b", "strong", "i", "em", "u", "s", "del", "ins", "p", "br", "span", "div", "ul", "ol", "li",
  "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "code", "pre", "hr", "small", "sub", "sup", "mark", "img",
  "table", "thead", "tbody", "tr", "th", "td",
];
const ALLOWED_ATTR = ["href", "title", "src", "alt", "width", "height"];

/** No scripts, styles, frames, objects, embeds, handlers or script addresses; formatting, lists, links and images stay. */
export function sanitizeNotice(html: string): string {
  const clean = DOMPurify.sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR, ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i });
  return typeof clean === "string" ? clean : String(clean);
}
