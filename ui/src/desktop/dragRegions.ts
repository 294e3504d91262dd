// Window drag regions: elements that carry the drag attribute move the frameless window.
import { invoke } from "../bridge";

export const DRAG_ATTRIBUTE = "data-window-drag-region";

const INTERACTIVE = "button, a, input, textarea, select, [role=button]";

function inDragRegion(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest(INTERACTIVE)) return false;
  return target.closest(`[${DRAG_ATTRIBUTE}]`) !== null;
}

let installed = false;

/** Once per page: a press in a drag region starts a window drag, a double click toggles maximise. */
export function installDragHandling(doc: Document = document): void {
  if (installed) return;
  installed = true;
  doc.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.detail > 1 || !inDragRegion(e.target)) return;
    invoke("plugin:window|start_dragging").catch(() => {});
  });
  doc.addEventListener("dblclick", (e) => {
    if (!inDragRegion(e.target)) return;
    invoke("plugin:window|internal_toggle_maximize").catch(() => {});
  });
}

/** Marks every `drag-region` element that lacks the attribute; returns how many were marked. */
export function markDragRegions(root: ParentNode = document): number {
  let marked = 0;
  root.querySelectorAll(".drag-region").forEach((element) => {
    if (!element.hasAttribute(DRAG_ATTRIBUTE)) {
      element.setAttribute(DRAG_ATTRIBUTE, "");
      marked += 1;
    }
  });
  return marked;
}

/** Keeps marking drag regions as panels come and go; returns the function that stops watching. */
export function watchDragRegions(body: HTMLElement = document.body): () => void {
  markDragRegions(body);
  let pending = false;
  const schedule = (run: () => void) => {
    const idle = (window as Window & { requestIdleCallback?: (cb: () => void) => number }).requestIdleCallback;
    if (idle) idle(run);
    else setTimeout(run, 1);
  };
  const observer = new MutationObserver(() => {
    if (pending) return;
    pending = true;
    schedule(() => {
      pending = false;
      markDragRegions(body);
    });
  });
  observer.observe(body, { childList: true, subtree: true });
  return () => observer.disconnect();
}
