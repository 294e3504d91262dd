// Whether the main window is shown; the body carries "window-hidden" while it is not, pausing animations.
import { useEffect, useState } from "react";
import { listen } from "../bridge";

export function useWindowVisibility(): boolean {
  const [visible, setVisible] = useState(true);
  useEffect(
    () =>
      listen<{ visible?: boolean } | boolean>("window-visibility", (e) => {
        const p = e.payload;
        setVisible(typeof p === "boolean" ? p : p?.visible !== false);
      }),
    [],
  );
  useEffect(() => {
    document.body.classList.toggle("window-hidden", !visible);
  }, [visible]);
  return visible;
}
