// Pieces shared by the sign-in and registration views: the header, the error box and the address chip.
import type { FormEvent, ReactNode } from "react";
import { AlertCircle } from "lucide-react";
import { appConfig, appIconPath } from "../config";
import { useLanguage } from "../i18n/LanguageProvider";

export function AuthHeader({ title, subtitle, ready }: { title: string; subtitle: string; ready: boolean }) {
  const { t } = useLanguage();
  return (
    <div className="mb-8">
      <div className="mb-8 flex items-center gap-3">
        <img src={appIconPath} alt="Logo" width={32} height={32} className="h-8 w-8" />
        <span className="text-lg font-semibold text-foreground">{appConfig.displayName}</span>
      </div>
      <h1 data-testid="auth-title" className="mb-2 text-3xl font-bold tracking-tight text-foreground">
        {title}
      </h1>
      <p className="text-sm text-muted-foreground">{subtitle}</p>
      {!ready && (
        <p data-testid="auth-waiting" className="mt-2 text-xs text-warning">
          {t("preparing_config")}
        </p>
      )}
    </div>
  );
}

/**
 * The web view keeps a form with an invalid field from submitting but shows no message of its own, so its
 * validation text goes into the error box; a typed address that is not one says so in the page's language (the
 * web view's text asks for an address as if none were typed).
 */
export function showInvalidField(setError: (text: string | null) => void, t: (key: string) => string) {
  return (e: FormEvent<HTMLInputElement>) => {
    const field = e.currentTarget;
    if (field.validity?.typeMismatch && field.type === "email") return setError(t("invalid_email_address"));
    setError(field.validationMessage || null);
  };
}

export function ErrorBox({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div
      role="alert"
      data-testid="auth-error"
      className="mb-6 flex items-start gap-2 rounded-md border border-destructive/30 bg-destructive/10 p-3 text-sm text-destructive"
    >
      <AlertCircle className="mt-0.5 h-4 w-4 shrink-0" />
      <span className="break-words">{text}</span>
    </div>
  );
}

export function AddressChip({ address, onChange }: { address: string; onChange: () => void }) {
  const { t } = useLanguage();
  return (
    <button
      type="button"
      onClick={onChange}
      data-testid="address-chip"
      className="mb-6 flex max-w-full items-center gap-2 rounded-full border border-white/10 bg-secondary/50 py-1 pl-1 pr-3 text-sm text-foreground transition-colors hover:bg-secondary"
    >
      <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-primary/80 text-xs font-semibold text-on-primary-soft">
        {address.charAt(0).toUpperCase()}
      </span>
      <span className="truncate">{address}</span>
      <span className="shrink-0 text-xs text-primary">{t("change")}</span>
    </button>
  );
}

export function FieldLabel({ htmlFor, children }: { htmlFor: string; children: ReactNode }) {
  return (
    <label htmlFor={htmlFor} className="mb-2 block text-sm font-medium text-foreground">
      {children}
    </label>
  );
}

/** How one step of a form enters and leaves: the first step from the left, later steps from the right. */
export function stepMotion(first: boolean) {
  return {
    initial: { opacity: 0, x: first ? -20 : 20 },
    animate: { opacity: 1, x: 0 },
    exit: { opacity: 0, x: first ? 20 : -20 },
    transition: { duration: 0.3 },
  };
}
