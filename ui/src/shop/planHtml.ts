// Plan descriptions written in HTML by the panel: formatting, lists, links and images stay; scripts, styles,
// frames, objects, handlers and script addresses go. Only http(s) and mailto links survive.
import DOMPurify from "dompurify";

const FORBID_TAGS = ["script", "style", "iframe", "frame", "frameset", "object", "embed", "form", "input", "button", "textarea", "select", "link", "meta", "base"];

export function sanitizePlanHtml(html: string): string {
  const clean = DOMPurify.sanitize(html, {
    FORBID_TAGS,
    FORBID_ATTR: ["style", "srcset"],
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|data:image\/(?:png|gif|jpeg|webp);)/i,
  });
  return typeof clean === "string" ? clean : String(clean);
}

/** Links inside a plan description open with the system opener, never inside the page. */
export function planLinkTarget(event: { target: EventTarget | null; preventDefault: () => void }): string | null {
  const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
  if (!anchor) return null;
  event.preventDefault();
  const href = anchor.getAttribute("href") ?? "";
  return /^https?:\/\//i.test(href) ? href : null;
}
