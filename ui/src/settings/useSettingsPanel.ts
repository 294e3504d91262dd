// The settings view's state and commands: which menu is open, choices that close it, the account services.
import { useState } from "react";
import type { User } from "../bridge/commands";
import { useSupportChat } from "../dashboard/SideMenu";
import { trafficFigures, type ServiceId } from "./settingsOptions";

export type SettingsMenu = "theme" | "language" | "scale" | null;

export function useSettingsPanel(user: User | null, onViewChange?: (view: string) => void) {
  const openSupport = useSupportChat();
  const [menu, setMenu] = useState<SettingsMenu>(null);
  const toggle = (which: Exclude<SettingsMenu, null>) => setMenu((current) => (current === which ? null : which));
  /** Applies a choice made in the open menu, then closes the menu. */
  const choose = (apply: () => void) => {
    apply();
    setMenu(null);
  };

  const openService = async (id: ServiceId, view: string | null) => {
    if (id === "support") {
      await openSupport(user?.email, user?.uuid);
      return;
    }
    if (view && onViewChange) onViewChange(view);
  };

  const figures = user ? trafficFigures(user) : null;

  return { menu, toggle, choose, openService, figures };
}
