// Whether the main window is shown, one value for the page; the body carries "window-hidden" while it is not.
import { useEffect, useState } from "react";
import { listen } from "../bridge";

let visible = true;
let installed = false;
const subscribers = new Set<(value: boolean) => void>();

function setVisible(value: boolean): void {
  if (value === visible) return;
  visible = value;
  for (const notify of [...subscribers]) notify(value);
  document.body.classList.toggle("window-hidden", !value);
}

function install(): void {
  if (installed) return;
  installed = true;
  try {
    listen<{ visible?: boolean }>("window-visibility", (e) => setVisible(e.payload?.visible !== false));
  } catch {
    // Outside the desktop shell only the document's own visibility counts.
  }
  document.addEventListener("visibilitychange", () => setVisible(!document.hidden));
}

export function useWindowVisibility(): { isVisible: boolean } {
  install();
  const [isVisible, setState] = useState(visible);
  useEffect(() => {
    setState(visible);
    subscribers.add(setState);
    return () => {
      subscribers.delete(setState);
    };
  }, []);
  return { isVisible };
}
