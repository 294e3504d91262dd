// The line an account panel shows when its list could not be loaded: what failed, in the page's language, and
// Retry. What the panel showed before stays below it.
import { AlertCircle, RefreshCw } from "lucide-react";
import { failureMessage } from "../feedback/errorMapper";
import { Button } from "../ui/Button";
import { useLanguage } from "../i18n/LanguageProvider";

export function PanelLoadFailure({ failure, title, onRetry }: { failure: unknown; title?: string; onRetry: () => void }) {
  const { t } = useLanguage();
  return (
    <div role="alert" data-testid="panel-load-failed" className="mb-4 flex items-start gap-3 rounded-xl border border-destructive/30 bg-destructive/10 p-4">
      <AlertCircle className="mt-0.5 h-5 w-5 shrink-0 text-destructive" />
      <div className="min-w-0 flex-1">
        <p data-testid="panel-load-failed-title" className="text-sm font-medium text-foreground label-wrap">
          {title ?? t("load_failed")}
        </p>
        <p data-testid="panel-load-failed-text" className="mt-1 break-words text-xs text-muted-foreground">
          {failureMessage(failure, t)}
        </p>
      </div>
      <Button size="sm" variant="outline" data-testid="panel-retry" onClick={onRetry} className="shrink-0">
        <RefreshCw className="mr-1.5 h-3.5 w-3.5" />
        {t("retry")}
      </Button>
    </div>
  );
}
