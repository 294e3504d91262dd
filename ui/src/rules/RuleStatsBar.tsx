// The figures above the rule list (all, the user's own, blocked, from the subscription) and the reset with its confirmation.
import { Filter, RotateCcw } from "lucide-react";
import { useLanguage } from "../i18n/LanguageProvider";
import { hasCustomRules } from "./rules";
import type { RulesEditorModel } from "./useRulesEditor";

function Sep() {
  // A divider drawn as a glyph: decoration, not text.
  return (
    <span aria-hidden className="text-white/15">
      |
    </span>
  );
}

export function RuleStatsBar({ editor }: { editor: RulesEditorModel }) {
  const { t } = useLanguage();
  const { stats, custom, saving, confirmReset, setConfirmReset } = editor;
  return (
    <div className="flex shrink-0 flex-wrap items-center gap-2 px-8 py-3 text-xs text-muted-foreground" data-testid="rules-stats">
      <span className="flex items-center gap-1">
        <Filter className="h-3 w-3" />
        {t("rules_all")} <span data-testid="rules-total">{stats.total.toLocaleString()}</span>
      </span>
      {stats.custom > 0 && (
        <>
          <Sep />
          <span className="flex items-center gap-1">
            <span className="h-1.5 w-1.5 rounded-full bg-primary" />
            {t("rule_prepend")} {custom.prepend.length}
          </span>
          <Sep />
          <span className="flex items-center gap-1">
            <span className="h-1.5 w-1.5 rounded-full bg-amber-500" />
            {t("rule_append")} {custom.append.length}
          </span>
        </>
      )}
      {custom.delete.length > 0 && (
        <>
          <Sep />
          <span className="flex items-center gap-1 text-destructive" data-testid="rules-blocked">
            <span className="h-1.5 w-1.5 rounded-full bg-destructive" />
            {t("rules_blocked")} {custom.delete.length}
          </span>
        </>
      )}
      <Sep />
      <span>{t("rules_subscription")} {stats.subscription.toLocaleString()}</span>
      {hasCustomRules(custom) && (
        <>
          <Sep />
          {confirmReset ? (
            <span className="flex items-center gap-2">
              <span className="text-destructive">{t("confirm_reset")}</span>
              <button
                type="button"
                data-testid="rules-reset-confirm"
                disabled={saving}
                onClick={() => void editor.reset()}
                className="rounded bg-destructive-deep px-2 py-0.5 text-white disabled:opacity-50"
              >
                {saving ? t("resetting") : t("confirm")}
              </button>
              <button type="button" onClick={() => setConfirmReset(false)} className="rounded px-2 py-0.5 hover:bg-white/10">
                {t("cancel")}
              </button>
            </span>
          ) : (
            <button
              type="button"
              title={t("clear_custom_rules")}
              data-testid="rules-reset"
              disabled={saving}
              onClick={() => setConfirmReset(true)}
              className="flex items-center gap-1 hover:text-foreground disabled:opacity-50"
            >
              <RotateCcw className="h-3 w-3" />
              {t("reset")}
            </button>
          )}
        </>
      )}
    </div>
  );
}
