// The routing-rules view: the core's rules in matching order, the user's own rules marked, added, deleted,
// blocked and reset through the back end, which regenerates and reloads the core's configuration.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AnimatePresence, motion } from "motion/react";
import { AlertTriangle, ChevronDown, ChevronUp, Filter, Loader2, Play, Plus, RefreshCw, RotateCcw, Search } from "lucide-react";
import { ruleCommands } from "../bridge/commands";
import { DashboardPanelFrame, PanelHeader } from "../settings/DashboardPanelFrame";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { Input } from "../ui/Input";
import { GroupedSelect } from "./GroupedSelect";
import { RuleList } from "./RuleList";
import {
  buildRuleLine,
  canAddRule,
  emptyCustomRules,
  failureMessage,
  filterRules,
  hasCustomRules,
  isUnreachable,
  mergeRules,
  normaliseCustomRules,
  payloadPlaceholder,
  policyOptions,
  ruleStats,
  ruleTypeOptions,
  withAddedRule,
  withBlockedPayload,
  withoutRule,
  type CustomRules,
  type RunningRule,
} from "./rules";
import { useLanguage } from "../i18n/LanguageProvider";
import { backendText } from "../feedback/errorMapper";

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function Sep() {
  return <span className="text-white/15">|</span>;
}

export function RulesPanel({ onClose }: { onClose: () => void }) {
  const [rules, setRules] = useState<RunningRule[]>([]);
  const [loading, setLoading] = useState(true);
  const { t } = useLanguage();
  // A dictionary key and the failure's own text, put into the page's language where it shows.
  const [error, setError] = useState<{ key: string; detail?: string } | null>(null);
  const [coreRunning, setCoreRunning] = useState(true);
  const [search, setSearch] = useState("");
  const [showForm, setShowForm] = useState(false);
  const [type, setType] = useState("DOMAIN-SUFFIX");
  const [payload, setPayload] = useState("");
  const [policy, setPolicy] = useState("DIRECT");
  const [position, setPosition] = useState<"prepend" | "append">("prepend");
  const [custom, setCustom] = useState<CustomRules>(emptyCustomRules);
  const [groups, setGroups] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [confirmReset, setConfirmReset] = useState(false);
  const live = useRef(true);
  const customRef = useRef(custom);
  customRef.current = custom;

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const storeRules = (reply: RunningRule[] | null | undefined) => {
    // Marks when the rules arrived, so the time to show them can be measured apart from their transfer.
    performance.mark("rules-received");
    if (live.current) setRules(Array.isArray(reply) ? reply : []);
  };

  const loadRules = useCallback(async () => {
    setLoading(true);
    setError(null);
    let running = false;
    try {
      running = (await ruleCommands.getCoreStatus())?.running === true;
    } catch {
      running = false;
    }
    if (!live.current) return;
    setCoreRunning(running);
    if (!running) {
      setError({ key: "core_not_running" });
      setRules([]);
      setLoading(false);
      return;
    }
    try {
      storeRules(await ruleCommands.getRules());
      if (live.current) setError(null);
    } catch (failure) {
      if (!live.current) return;
      const text = failureMessage(failure);
      if (isUnreachable(text)) {
        setError({ key: "core_unreachable" });
        setCoreRunning(false);
      } else {
        setError({ key: "load_rules_failed", detail: text });
      }
    }
    if (live.current) setLoading(false);
  }, []);

  const loadCustomRules = useCallback(async () => {
    try {
      const reply = await ruleCommands.getCustomRules();
      if (live.current) setCustom(normaliseCustomRules(reply));
    } catch {
      // The lists stay as they are.
    }
  }, []);

  useEffect(() => {
    void loadRules();
    void loadCustomRules();
  }, [loadRules, loadCustomRules]);

  const startCore = async () => {
    setLoading(true);
    setError(null);
    try {
      await ruleCommands.startCore();
      await wait(500);
      await ruleCommands.reloadConfig();
      if (live.current) setCoreRunning(true);
      storeRules(await ruleCommands.getRules());
      if (live.current) setError(null);
    } catch (failure) {
      if (live.current) setError({ key: "start_core_failed", detail: failureMessage(failure) });
    }
    if (live.current) setLoading(false);
  };

  const save = async (next: CustomRules) => {
    setSaving(true);
    try {
      await ruleCommands.saveCustomRules(next);
      if (live.current) setCustom(next);
      storeRules(await ruleCommands.getRules());
    } catch (failure) {
      if (live.current) setError({ key: "save_rules_failed", detail: failureMessage(failure) });
    }
    if (live.current) setSaving(false);
  };

  const addRule = async () => {
    if (!canAddRule(type, payload, saving)) return;
    const line = buildRuleLine(type, payload, policy);
    await save(withAddedRule(customRef.current, line, position));
    if (!live.current) return;
    setPayload("");
    setShowForm(false);
  };

  const onDeleteRule = useCallback((source: "prepend" | "append", index: number) => {
    void save(withoutRule(customRef.current, source, index));
  }, []);

  const onBlockRule = useCallback((blocked: string) => {
    const next = withBlockedPayload(customRef.current, blocked);
    if (next) void save(next);
  }, []);

  const reset = async () => {
    setConfirmReset(false);
    setSaving(true);
    try {
      await ruleCommands.resetCustomRules();
      if (live.current) setCustom(emptyCustomRules());
      storeRules(await ruleCommands.getRules());
    } catch (failure) {
      if (live.current) setError({ key: "reset_failed", detail: failureMessage(failure) });
    }
    if (live.current) setSaving(false);
  };

  const toggleForm = () => {
    setShowForm((shown) => {
      if (!shown) {
        ruleCommands.getProxyGroups().then(
          (reply) => {
            if (live.current && Array.isArray(reply)) setGroups(reply.map((g) => g.name));
          },
          () => {},
        );
      }
      return !shown;
    });
  };

  const merged = useMemo(() => mergeRules(rules, custom), [rules, custom]);
  const stats = useMemo(() => ruleStats(merged, rules, custom), [merged, rules, custom]);
  const shown = useMemo(() => filterRules(merged, search), [merged, search]);
  const policies = useMemo(() => policyOptions(groups, t), [groups, t]);
  const typeOptions = useMemo(() => ruleTypeOptions(t), [t]);
  const addable = canAddRule(type, payload, saving);

  return (
    <DashboardPanelFrame testId="rules-panel">
      <PanelHeader title={t("rules_title")} onClose={onClose}>
        <button
          type="button"
          data-testid="rules-refresh"
          onClick={() => void loadRules()}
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
          onChange={(e) => setSearch(e.target.value)}
          placeholder={t("search_rules")}
          startIcon={<Search className="h-4 w-4" />}
          className="h-9"
        />
        <Button size="sm" className="h-9 shrink-0" data-testid="rules-add-toggle" onClick={toggleForm}>
          <Plus className="mr-1.5 h-4 w-4" />
          {t("add_rule")}
        </Button>
      </div>

      <AnimatePresence initial={false}>
        {showForm && (
          <motion.div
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
                  <GroupedSelect testId="rule-type-select" value={type} onChange={setType} options={typeOptions} placeholder={t("choose_rule_type")} />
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
                        position === "prepend" ? "bg-primary text-primary-foreground" : "bg-secondary/50 text-muted-foreground hover:text-foreground",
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
                        position === "append" ? "bg-amber-500 text-white" : "bg-secondary/50 text-muted-foreground hover:text-foreground",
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
                  <GroupedSelect testId="rule-policy-select" value={policy} onChange={setPolicy} options={policies} placeholder={t("choose_policy")} />
                </label>
              </div>
              <div className="mt-4 flex items-center gap-2">
                <span className="flex-1 text-xs text-muted-foreground">{position === "prepend" ? t("prepend_hint") : t("append_hint")}</span>
                <Button variant="ghost" size="sm" onClick={() => setShowForm(false)}>
                  {t("cancel")}
                </Button>
                <Button size="sm" data-testid="rule-add" disabled={!addable} onClick={() => void addRule()}>
                  {saving ? <Loader2 className="mr-1.5 h-4 w-4 animate-spin" /> : <Plus className="mr-1.5 h-4 w-4" />}
                  {saving ? t("saving") : t("add_rule")}
                </Button>
              </div>
            </div>
          </motion.div>
        )}
      </AnimatePresence>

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
                  onClick={() => void reset()}
                  className="rounded bg-destructive px-2 py-0.5 text-white disabled:opacity-50"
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

      <div className="mx-8 mb-6 min-h-0 flex-1 overflow-hidden rounded-xl border border-white/5 bg-secondary/20" data-testid="rules-body">
        {loading ? (
          <div className="flex h-full items-center justify-center">
            <Loader2 className="h-6 w-6 animate-spin text-muted-foreground" data-testid="rules-loading" />
          </div>
        ) : error ? (
          <div className="flex h-full flex-col items-center justify-center gap-3 px-6 text-center">
            <AlertTriangle className="h-8 w-8 text-amber-500" />
            <p className="text-sm text-foreground" data-testid="rules-error">
              {t(error.key, { detail: error.detail ? backendText(error.detail, t) : "" })}
            </p>
            {!coreRunning && (
              <Button size="sm" data-testid="rules-start-core" disabled={loading} onClick={() => void startCore()}>
                <Play className="mr-1.5 h-4 w-4" />
                {t("start_core")}
              </Button>
            )}
          </div>
        ) : shown.length === 0 ? (
          <div className="flex h-full items-center justify-center text-sm text-muted-foreground" data-testid="rules-empty">
            {search ? t("no_matching_rules") : t("no_rules")}
          </div>
        ) : (
          <RuleList rules={shown} onDeleteRule={onDeleteRule} onBlockRule={onBlockRule} />
        )}
      </div>
    </DashboardPanelFrame>
  );
}

export const RulesEditor = RulesPanel;
