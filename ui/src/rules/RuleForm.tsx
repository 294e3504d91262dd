// The add-rule form: type, where the rule goes, its payload and policy, and the add button.
import { Animated } from "../ui/Animated";
import { ChevronDown, ChevronUp, Loader2, Plus } from "lucide-react";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { Input } from "../ui/Input";
import { useLanguage } from "../i18n/LanguageProvider";
import { GroupedSelect } from "./GroupedSelect";
import { payloadPlaceholder } from "./rules";
import type { RulesEditorModel } from "./useRulesEditor";

export function RuleForm({ editor }: { editor: RulesEditorModel }) {
  const { t } = useLanguage();
  const { type, setType, payload, setPayload, policy, setPolicy, position, setPosition, saving, addable, addRule } = editor;
  return (
    <Animated
      initial={{ height: 0, opacity: 0 }}
      animate={{ height: "auto", opacity: 1 }}
      exit={{ height: 0, opacity: 0 }}
      transition={{ duration: 0.2 }}
      className="shrink-0 overflow-visible px-8"
    >
      <div className="mt-4 rounded-xl border border-white/5 bg-secondary/30 p-4" data-testid="rules-form">
        <div className="grid grid-cols-2 gap-4">
          <label className="block">
            <span className="mb-1.5 block text-xs text-muted-foreground">{t("rule_type")}</span>
            <GroupedSelect testId="rule-type-select" value={type} onChange={setType} options={editor.typeOptions} placeholder={t("choose_rule_type")} />
          </label>
          <div>
            <span className="mb-1.5 block text-xs text-muted-foreground">{t("add_position")}</span>
            <div className="flex h-10 overflow-hidden rounded-md border border-white/5">
              <button
                type="button"
                data-testid="position-prepend"
                onClick={() => setPosition("prepend")}
                className={cn(
                  "flex flex-1 items-center justify-center gap-1 text-sm transition-colors",
                  position === "prepend" ? "bg-primary text-on-primary" : "bg-secondary/50 text-muted-foreground hover:text-foreground",
                )}
              >
                <ChevronUp className="h-4 w-4" />
                {t("rule_prepend")}
              </button>
              <button
                type="button"
                data-testid="position-append"
                onClick={() => setPosition("append")}
                className={cn(
                  "flex flex-1 items-center justify-center gap-1 border-l border-white/5 text-sm transition-colors",
                  position === "append" ? "bg-amber-500 text-black" : "bg-secondary/50 text-muted-foreground hover:text-foreground",
                )}
              >
                <ChevronDown className="h-4 w-4" />
                {t("rule_append")}
              </button>
            </div>
          </div>
          <label className="block">
            <span className="mb-1.5 block text-xs text-muted-foreground">{t("rule_payload")}</span>
            <Input
              data-testid="rule-payload-input"
              value={payload}
              disabled={type === "MATCH"}
              placeholder={payloadPlaceholder(type, t)}
              onChange={(e) => setPayload(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void addRule();
              }}
            />
          </label>
          <label className="block">
            <span className="mb-1.5 block text-xs text-muted-foreground">{t("rule_policy")}</span>
            <GroupedSelect testId="rule-policy-select" value={policy} onChange={setPolicy} options={editor.policies} placeholder={t("choose_policy")} />
          </label>
        </div>
        <div className="mt-4 flex items-center gap-2">
          <span className="flex-1 text-xs text-muted-foreground">{position === "prepend" ? t("prepend_hint") : t("append_hint")}</span>
          <Button variant="ghost" size="sm" onClick={() => editor.setShowForm(false)}>
            {t("cancel")}
          </Button>
          <Button size="sm" data-testid="rule-add" disabled={!addable} onClick={() => void addRule()}>
            {saving ? <Loader2 className="mr-1.5 h-4 w-4 animate-spin" /> : <Plus className="mr-1.5 h-4 w-4" />}
            {saving ? t("saving") : t("add_rule")}
          </Button>
        </div>
      </div>
    </Animated>
  );
}
