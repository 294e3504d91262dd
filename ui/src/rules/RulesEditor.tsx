// The routing-rules view: the core's rules in matching order, the user's own rules marked, added, deleted,
// blocked and reset through the back end, which regenerates and reloads the core's configuration.
import { Presence } from "../ui/Presence";
import { AlertTriangle, Loader2, Play, Plus, RefreshCw, Search } from "lucide-react";
import { DashboardPanelFrame, PanelHeader } from "../settings/DashboardPanelFrame";
import { Button } from "../ui/Button";
import { Input } from "../ui/Input";
import { RuleForm } from "./RuleForm";
import { RuleList } from "./RuleList";
import { RuleStatsBar } from "./RuleStatsBar";
import { useRulesEditor, type RulesEditorModel } from "./useRulesEditor";
import { useLanguage } from "../i18n/LanguageProvider";
import { backendText } from "../feedback/errorMapper";

export function RulesPanel({ onClose }: { onClose: () => void }) {
  const editor = useRulesEditor();
  const { t } = useLanguage();
  const { loading, search } = editor;

  return (
    <DashboardPanelFrame testId="rules-panel">
      <PanelHeader title={t("rules_title")} onClose={onClose}>
        <button
          type="button"
          data-testid="rules-refresh"
          onClick={() => void editor.loadRules()}
          disabled={loading}
          className="flex h-8 w-8 items-center justify-center rounded-full text-muted-foreground transition-colors hover:bg-white/10 hover:text-foreground disabled:opacity-50"
        >
          {loading ? <Loader2 className="h-4 w-4 animate-spin" /> : <RefreshCw className="h-4 w-4" />}
        </button>
      </PanelHeader>

      <div className="flex shrink-0 items-center gap-3 px-8 pt-4">
        <Input
          data-testid="rules-search"
          value={search}
          onChange={(e) => editor.setSearch(e.target.value)}
          placeholder={t("search_rules")}
          startIcon={<Search className="h-4 w-4" />}
          className="h-9"
        />
        <Button size="sm" className="h-9 shrink-0" data-testid="rules-add-toggle" onClick={editor.toggleForm}>
          <Plus className="mr-1.5 h-4 w-4" />
          {t("add_rule")}
        </Button>
      </div>

      <Presence initial={false}>{editor.showForm && <RuleForm editor={editor} />}</Presence>

      <RuleStatsBar editor={editor} />

      <div className="mx-8 mb-6 min-h-0 flex-1 overflow-hidden rounded-xl border border-white/5 bg-secondary/20" data-testid="rules-body">
        <RulesBody editor={editor} />
      </div>
    </DashboardPanelFrame>
  );
}

function RulesBody({ editor }: { editor: RulesEditorModel }) {
  const { t } = useLanguage();
  const { loading, error, shown } = editor;
  if (loading) {
    return (
      <div className="flex h-full items-center justify-center">
        <Loader2 className="h-6 w-6 animate-spin text-muted-foreground" data-testid="rules-loading" />
      </div>
    );
  }
  if (error) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 px-6 text-center">
        <AlertTriangle className="h-8 w-8 text-amber-500" />
        <p className="text-sm text-foreground" data-testid="rules-error">
          {t(error.key, { detail: error.detail ? backendText(error.detail, t) : "" })}
        </p>
        {!editor.coreRunning && (
          <Button size="sm" data-testid="rules-start-core" disabled={loading} onClick={() => void editor.startCore()}>
            <Play className="mr-1.5 h-4 w-4" />
            {t("start_core")}
          </Button>
        )}
      </div>
    );
  }
  if (shown.length === 0) {
    return (
      <div className="flex h-full items-center justify-center text-sm text-muted-foreground" data-testid="rules-empty">
        {editor.search ? t("no_matching_rules") : t("no_rules")}
      </div>
    );
  }
  return <RuleList rules={shown} onDeleteRule={editor.onDeleteRule} onBlockRule={editor.onBlockRule} />;
}

export const RulesEditor = RulesPanel;
