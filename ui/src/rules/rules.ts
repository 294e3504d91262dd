// The running rules merged with the user's own lists, and the rule types and policies the editor offers.
import type { Translate } from "../i18n/language";

export interface CustomRules {
  prepend: string[];
  append: string[];
  delete: string[];
}

export interface RunningRule {
  type: string;
  payload: string;
  proxy: string;
  size?: number | null;
}

export type RuleSource = "prepend" | "append" | "subscription";

export interface MergedRule extends RunningRule {
  source: RuleSource;
  sourceIndex?: number;
}

export interface RuleStats {
  total: number;
  custom: number;
  subscription: number;
}

export interface SelectOption {
  value: string;
  label: string;
  group?: string;
}

export function emptyCustomRules(): CustomRules {
  return { prepend: [], append: [], delete: [] };
}

/** A reply of `get_custom_rules` with every list present. */
export function normaliseCustomRules(value: Partial<CustomRules> | null | undefined): CustomRules {
  const list = (v: unknown) => (Array.isArray(v) ? v.map(String) : []);
  return { prepend: list(value?.prepend), append: list(value?.append), delete: list(value?.delete) };
}

// The core reports rule types in its own spelling ("DomainSuffix"), stored lines use the file spelling
// ("DOMAIN-SUFFIX"); both map to the file spelling before lines are compared. IP-CIDR6 rules come back as
// "IPCIDR", so the two IP range types share one key.
const coreTypeSpellings: Readonly<Record<string, string>> = {
  Domain: "DOMAIN",
  DomainSuffix: "DOMAIN-SUFFIX",
  DomainKeyword: "DOMAIN-KEYWORD",
  DomainRegex: "DOMAIN-REGEX",
  IPCIDR: "IP-CIDR",
  IPCIDR6: "IP-CIDR",
  SrcIPCIDR: "SRC-IP-CIDR",
  GeoIP: "GEOIP",
  SrcPort: "SRC-PORT",
  DstPort: "DST-PORT",
  ProcessName: "PROCESS-NAME",
  ProcessPath: "PROCESS-PATH",
  GeoSite: "GEOSITE",
  Match: "MATCH",
};

/** A rule type in the file spelling, whichever spelling it came in. */
export function canonicalRuleType(type: string): string {
  const known = coreTypeSpellings[type];
  if (known !== undefined) return known;
  return type === "IP-CIDR6" ? "IP-CIDR" : type;
}

export function ruleKey(rule: RunningRule): string {
  const type = canonicalRuleType(rule.type);
  return type === "MATCH" ? `MATCH,${rule.proxy}` : `${type},${rule.payload},${rule.proxy}`;
}

/** A stored rule line in the form `ruleKey` gives the running rule it becomes. */
function lineKey(line: string): string {
  const comma = line.indexOf(",");
  if (comma < 0) return line;
  return canonicalRuleType(line.slice(0, comma)) + line.slice(comma);
}

export function buildRuleLine(type: string, payload: string, policy: string): string {
  return type === "MATCH" ? `MATCH,${policy}` : `${type},${payload},${policy}`;
}

/** Line -> position of its last occurrence. */
function lastPositions(lines: readonly string[]): Map<string, number> {
  const map = new Map<string, number>();
  lines.forEach((line, i) => map.set(lineKey(line), i));
  return map;
}

// Rows are built as literals of one shape: for tens of thousands of rules, copying each rule by spreading it
// cost the opening of the rules view several times more than the rest of the merge.
const row = (rule: RunningRule, source: RuleSource, sourceIndex?: number): MergedRule => ({
  type: rule.type,
  payload: rule.payload,
  proxy: rule.proxy,
  size: rule.size,
  source,
  sourceIndex,
});

export function mergeRules(running: readonly RunningRule[], custom: CustomRules): MergedRule[] {
  const merged = new Array<MergedRule>(running.length);
  // Without lines of their own, no rule needs its key.
  if (custom.prepend.length === 0 && custom.append.length === 0) {
    for (let i = 0; i < running.length; i++) merged[i] = row(running[i], "subscription");
    return merged;
  }
  const prepend = lastPositions(custom.prepend);
  const append = lastPositions(custom.append);
  for (let i = 0; i < running.length; i++) {
    const rule = running[i];
    const key = ruleKey(rule);
    const inPrepend = prepend.get(key);
    const inAppend = inPrepend === undefined ? append.get(key) : undefined;
    merged[i] =
      inPrepend !== undefined
        ? row(rule, "prepend", inPrepend)
        : inAppend !== undefined
          ? row(rule, "append", inAppend)
          : row(rule, "subscription");
  }
  return merged;
}

/** The core runs the user's rules before and after the subscription's: what sits between them is the
 * subscription's, whether the user's rules are applied yet or not, and a subscription rule that equals a user's
 * counts as the subscription's. */
export function ruleStats(merged: readonly MergedRule[], running: readonly RunningRule[], custom: CustomRules): RuleStats {
  let head = 0;
  while (head < merged.length && head < custom.prepend.length && merged[head].source === "prepend") head += 1;
  let tail = 0;
  while (tail < merged.length - head && tail < custom.append.length && merged[merged.length - 1 - tail].source === "append") {
    tail += 1;
  }
  return {
    total: merged.length,
    custom: custom.prepend.length + custom.append.length,
    subscription: Math.max(0, running.length - head - tail),
  };
}

export function filterRules(merged: readonly MergedRule[], search: string): readonly MergedRule[] {
  if (!search) return merged;
  const needle = search.toLowerCase();
  return merged.filter(
    (r) =>
      String(r.type).toLowerCase().includes(needle) ||
      String(r.payload).toLowerCase().includes(needle) ||
      String(r.proxy).toLowerCase().includes(needle),
  );
}

export function withAddedRule(custom: CustomRules, line: string, position: "prepend" | "append"): CustomRules {
  return position === "prepend"
    ? { ...custom, prepend: [line, ...custom.prepend] }
    : { ...custom, append: [...custom.append, line] };
}

export function withoutRule(custom: CustomRules, source: "prepend" | "append", index: number): CustomRules {
  return { ...custom, [source]: custom[source].filter((_, i) => i !== index) };
}

/** Null when there is nothing to block. */
export function withBlockedPayload(custom: CustomRules, payload: string): CustomRules | null {
  if (!payload || custom.delete.includes(payload)) return null;
  return { ...custom, delete: [...custom.delete, payload] };
}

export function hasCustomRules(custom: CustomRules): boolean {
  return custom.prepend.length > 0 || custom.append.length > 0 || custom.delete.length > 0;
}

/** Whether the add button (and Enter) may add a rule. */
export function canAddRule(type: string, payload: string, saving: boolean): boolean {
  return !saving && (type === "MATCH" || payload.trim() !== "");
}

/** A rule type; `label` and `group` are dictionary keys. */
export interface RuleType {
  value: string;
  label: string;
  example: string;
  group: string;
}

export const ruleTypeGroups: readonly { label: string; types: readonly Omit<RuleType, "group">[] }[] = [
  {
    label: "rule_group_domain",
    types: [
      { value: "DOMAIN", label: "rule_DOMAIN", example: "www.example.com" },
      { value: "DOMAIN-SUFFIX", label: "rule_DOMAIN-SUFFIX", example: "example.com" },
      { value: "DOMAIN-KEYWORD", label: "rule_DOMAIN-KEYWORD", example: "example" },
      { value: "DOMAIN-REGEX", label: "rule_DOMAIN-REGEX", example: "^ads\\." },
    ],
  },
  {
    label: "rule_group_ip",
    types: [
      { value: "IP-CIDR", label: "rule_IP-CIDR", example: "192.168.1.0/24" },
      { value: "IP-CIDR6", label: "rule_IP-CIDR6", example: "2001:db8::/32" },
      { value: "SRC-IP-CIDR", label: "rule_SRC-IP-CIDR", example: "192.168.1.100/32" },
      { value: "GEOIP", label: "rule_GEOIP", example: "CN" },
    ],
  },
  {
    label: "rule_group_port",
    types: [
      { value: "SRC-PORT", label: "rule_SRC-PORT", example: "8080" },
      { value: "DST-PORT", label: "rule_DST-PORT", example: "443" },
    ],
  },
  {
    label: "rule_group_process",
    types: [
      { value: "PROCESS-NAME", label: "rule_PROCESS-NAME", example: "firefox" },
      { value: "PROCESS-PATH", label: "rule_PROCESS-PATH", example: "/usr/bin/firefox" },
    ],
  },
  {
    label: "rule_group_other",
    types: [
      { value: "GEOSITE", label: "rule_GEOSITE", example: "youtube" },
      { value: "MATCH", label: "rule_MATCH", example: "" },
    ],
  },
];

export const ruleTypes: readonly RuleType[] = ruleTypeGroups.flatMap((g) => g.types.map((t) => ({ ...t, group: g.label })));

export function ruleTypeOptions(t: Translate): SelectOption[] {
  return ruleTypes.map(({ value, label, group }) => ({ value, label: t(label), group: t(group) }));
}

export const builtinPolicies: readonly { value: string; label: string }[] = [
  { value: "DIRECT", label: "policy_DIRECT" },
  { value: "REJECT", label: "policy_REJECT" },
  { value: "REJECT-DROP", label: "policy_REJECT-DROP" },
];

/** The built-in policies in the page's language, then the core's proxy groups by their own names. */
export function policyOptions(groupNames: readonly string[], t: Translate): SelectOption[] {
  return [
    ...builtinPolicies.map((p) => ({ value: p.value, label: t(p.label), group: t("builtin_policies") })),
    ...groupNames.map((name) => ({ value: name, label: name, group: t("proxy_groups") })),
  ];
}

export function payloadPlaceholder(type: string, t: Translate): string {
  if (type === "MATCH") return t("match_needs_nothing");
  return ruleTypes.find((r) => r.value === type)?.example ?? "";
}

/** A failure text as the panel shows it: the back end's display text, else the plain text. */
export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return String(failure);
}

/** A failure of `get_rules` that means the controller could not be reached. */
export function isUnreachable(text: string): boolean {
  return text.includes("NetworkError") || text.includes("connection");
}
