// Keys and gestures the web view must not act on: reload, developer tools and the context menu.

export function isBlockedKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey">): boolean {
  const withModifier = e.ctrlKey || e.metaKey;
  if (e.key === "F5" || e.key === "F12") return true;
  if (withModifier && e.key === "r") return true;
  return withModifier && e.shiftKey && (e.key === "I" || e.key === "i");
}

export function installKeyGuards(doc: Document = document): void {
  doc.addEventListener("contextmenu", (e) => e.preventDefault());
  doc.addEventListener("keydown", (e) => {
    if (isBlockedKey(e)) e.preventDefault();
  });
}
