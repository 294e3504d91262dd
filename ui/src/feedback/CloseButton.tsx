// The small cross that closes a feedback card (a toast, an alert banner).
import { X } from "lucide-react";
import { useLanguage } from "../i18n/LanguageProvider";

export function CloseButton({ onClick, className }: { onClick: () => void; className: string }) {
  const { t } = useLanguage();
  return (
    <button type="button" aria-label={t("close")} onClick={onClick} className={className}>
      <X className="h-4 w-4" />
    </button>
  );
}
