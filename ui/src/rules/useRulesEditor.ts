// The rules view's state and commands: loading the core's rules and the user's own lists, starting a stopped
// core, adding, deleting, blocking and resetting through the back end, and the lists and figures derived from them.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { ruleCommands } from "../bridge/commands";
import { useLanguage } from "../i18n/LanguageProvider";
import {
  buildRuleLine,
  canAddRule,
  emptyCustomRules,
  failureMessage,
  filterRules,
  isUnreachable,
  mergeRules,
  normaliseCustomRules,
  policyOptions,
  ruleStats,
  ruleTypeOptions,
  withAddedRule,
  withBlockedPayload,
  withoutRule,
  type CustomRules,
  type RunningRule,
} from "./rules";

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export type RulePosition = "prepend" | "append";

/** A dictionary key and the failure's own text, put into the page's language where it shows. */
export interface RulesError {
  key: string;
  detail?: string;
}

export type RulesEditorModel = ReturnType<typeof useRulesEditor>;

// The rules are asked for right behind the core's state, not a round trip later; they are used only once that
// state says the core runs.
function askRules() {
  const status = ruleCommands.getCoreStatus();
  const rules = ruleCommands.getRules();
  status.catch(() => {});
  rules.catch(() => {});
  return { status, rules };
}

export function useRulesEditor() {
  const [rules, setRules] = useState<RunningRule[]>([]);
  const [loading, setLoading] = useState(true);
  const { t } = useLanguage();
  const [error, setError] = useState<RulesError | null>(null);
  const [coreRunning, setCoreRunning] = useState(true);
  const [search, setSearch] = useState("");
  const [showForm, setShowForm] = useState(false);
  const [type, setType] = useState("DOMAIN-SUFFIX");
  const [payload, setPayload] = useState("");
  const [policy, setPolicy] = useState("DIRECT");
  const [position, setPosition] = useState<RulePosition>("prepend");
  const [custom, setCustom] = useState<CustomRules>(emptyCustomRules);
  const [groups, setGroups] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [confirmReset, setConfirmReset] = useState(false);
  const live = useRef(true);
  // The first load's requests go out as the view first renders: the commit of the whole dashboard under it
  // stood before them.
  const [firstAsk] = useState(askRules);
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

  const loadRules = useCallback(async (ask: ReturnType<typeof askRules> = askRules()) => {
    setLoading(true);
    setError(null);
    const { status, rules: asked } = ask;
    let running = false;
    try {
      running = (await status)?.running === true;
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
    let reply: RunningRule[] | null | undefined;
    try {
      reply = await asked;
    } catch (failure) {
      if (!live.current) return;
      const text = failureMessage(failure);
      if (isUnreachable(text)) {
        setError({ key: "core_unreachable" });
        setCoreRunning(false);
      } else {
        setError({ key: "load_rules_failed", detail: text });
      }
      setLoading(false);
      return;
    }
    if (!live.current) return;
    // The list is drawn at once rather than after the next frame of the panel's entrance, which paints first.
    flushSync(() => {
      storeRules(reply);
      setError(null);
      setLoading(false);
    });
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
    void loadRules(firstAsk);
    void loadCustomRules();
  }, [loadRules, loadCustomRules, firstAsk]);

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

  const onDeleteRule = useCallback((source: RulePosition, index: number) => {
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

  return {
    loading,
    error,
    coreRunning,
    search,
    setSearch,
    showForm,
    setShowForm,
    toggleForm,
    type,
    setType,
    payload,
    setPayload,
    policy,
    setPolicy,
    position,
    setPosition,
    custom,
    saving,
    confirmReset,
    setConfirmReset,
    loadRules,
    startCore,
    addRule,
    onDeleteRule,
    onBlockRule,
    reset,
    stats,
    shown,
    policies,
    typeOptions,
    addable,
  };
}
