// The start-up failure screen's lines under the failure's code: the cause and, after a retry, that it failed again.
import { useEffect, useState } from "react";
import { useLanguage } from "../i18n/LanguageProvider";

/** How many times the session has entered the failure view on this page. */
export function useFailureCount(view: string): number {
  const [failures, setFailures] = useState(0);
  useEffect(() => {
    if (view === "init_error") setFailures((n) => n + 1);
  }, [view]);
  return failures;
}

export function InitFailureDetail({ cause, retryFailed }: { cause: string | null; retryFailed: boolean }) {
  const { t } = useLanguage();
  return (
    <div className="mb-6 flex w-full flex-col gap-2">
      {cause && (
        <p data-testid="init-error-cause" className="max-h-40 overflow-y-auto break-words text-xs text-muted-foreground">
          {cause}
        </p>
      )}
      {retryFailed && (
        <p data-testid="init-retry-failed" role="status" className="text-xs font-medium text-destructive">
          {t("init_retry_failed")}
        </p>
      )}
    </div>
  );
}
