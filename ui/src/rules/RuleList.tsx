// The rule rows, virtualised: fixed 36-pixel rows, only the visible ones and 15 on either side rendered, their
// elements reused as the list scrolls.
import { memo, useCallback, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { useVirtualizer, type Range, type Virtualizer } from "@tanstack/react-virtual";
import { Trash2, X } from "lucide-react";
import { cn } from "../ui/cn";
import type { MergedRule } from "./rules";
import { scrollingOrder, slotCount, slotKey, steadyWindow } from "./rowSlots";
import { useLanguage } from "../i18n/LanguageProvider";

export const ROW_HEIGHT = 36;
const OVERSCAN = 15;

export interface RuleListProps {
  rules: readonly MergedRule[];
  onDeleteRule: (source: "prepend" | "append", index: number) => void;
  onBlockRule: (payload: string) => void;
}

function policyColour(policy: string): string {
  if (policy === "REJECT" || policy === "REJECT-DROP") return "text-destructive";
  if (policy === "DIRECT") return "text-foreground";
  return "text-primary";
}

// A scroll mounts a dozen rows a frame: their class lists are merged once each, on first use (the merger's tables
// are not built for the first screen), not per row; their numbers share one formatter (the page's locale, as
// toLocaleString() gives it) instead of one made per call.
const merged = new Map<string, string>();

function once(key: string, make: () => string): string {
  let classes = merged.get(key);
  if (classes === undefined) {
    classes = make();
    merged.set(key, classes);
  }
  return classes;
}

const rowClass = (source: MergedRule["source"]) =>
  once(`row:${source}`, () =>
    cn(
      "group absolute left-0 right-0 flex items-center gap-3 border-b border-white/[0.03] px-4 text-sm",
      source === "prepend" && "border-l-2 border-l-primary bg-primary/10",
      source === "append" && "border-l-2 border-l-amber-500 bg-amber-500/10",
      source !== "prepend" && source !== "append" && "hover:bg-white/5",
    ),
  );

const policyClass = (policy: string) => {
  const colour = policyColour(policy);
  return once(`policy:${colour}`, () => cn("w-28 shrink-0 truncate text-xs font-medium", colour));
};

let numbers: Intl.NumberFormat | undefined;
const formatPosition = (position: number) => (numbers ??= new Intl.NumberFormat()).format(position);

// After a delete the next row slides under the pointer: its button stays hidden and inert until the pointer moves,
// so a second click meant for the bin does not act on the row that took its place.
const settlingInert = "[[data-settling]_&]:pointer-events-none [[data-settling]_&]:!opacity-0";
const MOVED_PX = 3;

const RuleRow = memo(function RuleRow({
  rule,
  position,
  start,
  onDeleteRule,
  onBlockRule,
}: {
  rule: MergedRule;
  position: number;
  start: number;
  onDeleteRule: (source: "prepend" | "append", index: number, event: MouseEvent) => void;
} & Pick<RuleListProps, "onBlockRule">) {
  const { t } = useLanguage();
  const added = rule.source === "prepend" || rule.source === "append";
  const element = useRef<HTMLDivElement>(null);
  const shown = useRef(position);
  useLayoutEffect(() => {
    // The element now shows another row: a focus in it belonged to the row that left the window.
    if (shown.current !== position && element.current?.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
    shown.current = position;
  }, [position]);
  return (
    <div
      ref={element}
      data-testid="rule-row"
      data-source={rule.source}
      className={rowClass(rule.source)}
      style={{ top: start, height: ROW_HEIGHT }}
    >
      <span className="w-14 shrink-0 text-right font-mono text-xs text-muted-foreground">{formatPosition(position)}</span>
      {rule.source === "prepend" && <span className="shrink-0 rounded bg-primary/20 px-1.5 py-0.5 text-[10px] font-medium text-(color:--ink-primary)" data-testid="rule-badge">{t("rule_prepend")}</span>}
      {rule.source === "append" && <span className="shrink-0 rounded bg-amber-500/20 px-1.5 py-0.5 text-[10px] font-medium text-amber-500">{t("rule_append")}</span>}
      <span className="min-w-0 flex-1 truncate text-foreground" title={rule.payload} data-testid="rule-payload">
        {rule.payload || "-"}
      </span>
      <span className="w-32 shrink-0 truncate text-xs text-muted-foreground" data-testid="rule-type">
        {rule.type}
      </span>
      <span className={policyClass(rule.proxy)} data-testid="rule-policy">
        {rule.proxy}
      </span>
      <span className="flex w-7 shrink-0 justify-end">
        {added && rule.sourceIndex !== undefined ? (
          <button
            type="button"
            title={t("delete_rule")}
            data-testid="rule-delete"
            onClick={(event) => onDeleteRule(rule.source as "prepend" | "append", rule.sourceIndex!, event)}
            className={`rounded p-1 text-destructive opacity-0 transition-opacity hover:bg-destructive/15 group-hover:opacity-100 ${settlingInert}`}
          >
            <Trash2 className="h-3.5 w-3.5" />
          </button>
        ) : !added && rule.payload ? (
          <button
            type="button"
            title={t("block_rule")}
            data-testid="rule-block"
            onClick={() => onBlockRule(rule.payload)}
            className={`rounded p-1 text-amber-500 opacity-0 transition-opacity hover:bg-amber-500/15 group-hover:opacity-100 ${settlingInert}`}
          >
            <X className="h-3.5 w-3.5" />
          </button>
        ) : null}
      </span>
    </div>
  );
});

export function RuleList({ rules, onDeleteRule, onBlockRule }: RuleListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const self = useRef<Virtualizer<HTMLDivElement, Element>>(null);
  const virtualizer = useVirtualizer({
    count: rules.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    rangeExtractor: useCallback((range: Range) => steadyWindow(range, self.current?.scrollRect?.height ?? 0, ROW_HEIGHT), []),
  });
  self.current = virtualizer;
  // Where the pointer was when a rule was deleted; null once it has moved on.
  const [settledAt, setSettledAt] = useState<{ x: number; y: number } | null>(null);
  const deleteRule = useCallback(
    (source: "prepend" | "append", index: number, event: MouseEvent) => {
      setSettledAt({ x: event.clientX, y: event.clientY });
      onDeleteRule(source, index);
    },
    [onDeleteRule],
  );
  const moved = (event: MouseEvent) => {
    if (settledAt && Math.hypot(event.clientX - settledAt.x, event.clientY - settledAt.y) >= MOVED_PX) setSettledAt(null);
  };
  const items = virtualizer.getVirtualItems();
  // The first row shown when the list last rested: the elements' document order while it scrolls.
  const anchor = useRef(0);
  if (!virtualizer.isScrolling) anchor.current = items[0]?.index ?? 0;
  const slots = Math.max(items.length, slotCount(virtualizer.scrollRect?.height ?? 0, ROW_HEIGHT, OVERSCAN));
  const rows = virtualizer.isScrolling ? scrollingOrder(items, anchor.current, slots) : items;
  return (
    <div
      ref={scroller}
      className="custom-scrollbar h-full overflow-y-auto"
      data-testid="rule-list"
      data-settling={settledAt ? "" : undefined}
      onMouseMove={settledAt ? moved : undefined}
      onMouseLeave={settledAt ? () => setSettledAt(null) : undefined}
    >
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {rows.map((item) => (
          <RuleRow
            key={slotKey(item.index, slots)}
            rule={rules[item.index]}
            position={item.index + 1}
            start={item.start}
            onDeleteRule={deleteRule}
            onBlockRule={onBlockRule}
          />
        ))}
      </div>
    </div>
  );
}
