// Tells the user when their settings file could not be used: what was loaded instead and where their own file
// is kept. Asks at start (the file is read before the page exists) and whenever the back end says there is a new
// notice; each is shown once per page.
import { useEffect, useRef } from "react";
import { listen } from "../bridge";
import { commands, SETTINGS_RECOVERED_EVENT, type SettingsNotice } from "../bridge/commands";
import { useLanguage } from "../i18n/LanguageProvider";
import type { Texts } from "../i18n/language";
import { useToast } from "./Toast";

export function settingsNoticeText(notice: SettingsNotice, t: Texts["t"]): string {
  if (notice.outcome === "left_as_it_was") return t("settings_file_left", { file: notice.file });
  if (notice.kept === null) return t("settings_file_empty_from_backup", { file: notice.file });
  return t(notice.outcome === "from_backup" ? "settings_file_from_backup" : "settings_file_defaults", { kept: notice.kept });
}

export function SettingsFileNotices() {
  const { t } = useLanguage();
  const texts = useRef(t);
  texts.current = t;
  const { addToast } = useToast();
  const shown = useRef(new Set<number>());
  // A change of language leaves the toasts already shown as they are.
  useEffect(() => {
    let live = true;
    const take = () =>
      commands.getSettingsNotices().then(
        (notices) => {
          if (!live) return;
          for (const notice of notices ?? []) {
            if (shown.current.has(notice.id)) continue;
            shown.current.add(notice.id);
            // It names a path the user has to find: it stays until closed.
            const tr = texts.current;
            addToast({ type: "warning", title: tr("settings_file_unreadable"), description: settingsNoticeText(notice, tr), duration: 0 });
          }
        },
        () => {},
      );
    const off = listen(SETTINGS_RECOVERED_EVENT, () => void take());
    void take();
    return () => {
      live = false;
      off();
    };
  }, [addToast]);
  return null;
}
