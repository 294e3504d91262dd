import { useCallback, useMemo, useState } from "react";
import type { User } from "../bridge/commands";
import { computeAlerts, type UserAlertType } from "./userAlerts";
import { useLanguage } from "../i18n/LanguageProvider";

export function useUserAlerts(user: User | null) {
  const { t, tn } = useLanguage();
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(() => new Set());
  const [cleared, setCleared] = useState<User | null | undefined>(undefined);
  const alerts = useMemo(
    () => (cleared === user ? [] : computeAlerts(user, Date.now(), { t, tn }, dismissed)),
    [user, dismissed, cleared, t, tn],
  );
  const dismissAlert = useCallback((type: UserAlertType | string) => {
    setDismissed((prev) => new Set(prev).add(type));
  }, []);
  const clearAlerts = useCallback(() => {
    setDismissed(new Set());
    setCleared(user);
  }, [user]);
  return { alerts, dismissAlert, clearAlerts };
}
