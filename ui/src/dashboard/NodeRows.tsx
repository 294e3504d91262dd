// The rows of the dashboard's node list and its virtualised scroller. Each row is drawn again only when its own
// props change: a new delay report redraws the rows whose delays changed, scrolling redraws none.
import { memo, useRef, type ReactNode } from "react";
import type { Virtualizer } from "@tanstack/react-virtual";
import { ChevronRight, Server } from "lucide-react";
import { useLanguage } from "../i18n/LanguageProvider";
import { useCountryName } from "../i18n/countries";
import { FlagIcon } from "../ui/FlagIcon";
import { cn } from "../ui/cn";
import { useMeasuredVirtualizer } from "../ui/useMeasuredVirtualizer";
import type { NodeRecord } from "./connect";
import { countryDelayTone, nodeDelayTone, toneClass, type CountryRecord, type DelaySummary } from "./nodeList";

export type Row =
  | { kind: "fastest" }
  | { kind: "country"; country: CountryRecord; nodes: NodeRecord[] }
  | { kind: "node"; country: CountryRecord; node: NodeRecord };

// The least height of each row kind. The engine draws no text below 11 px on screen, so at the smaller scales a
// wrapped name is taller than this: every row is measured as drawn and the list lays the rows out by those heights.
const ROW_HEIGHT: Record<Row["kind"], number> = { fastest: 56, country: 48, node: 40 };

function rowKey(row: Row): string {
  if (row.kind === "fastest") return "fastest";
  return row.kind === "country" ? `country:${row.country.code}` : `node:${row.country.code}:${row.node.name}`;
}

// A name that wraps to a second line and is cut only beyond it; the whole name is its tooltip. It stands with its
// icon in the row's name column. The rows' widths around it are in pixels: the engine holds the root's font, and the
// rem with it, at 11 px on screen, so at the smallest scales rem paddings would take the name's room.
const twoLineName = "label-wrap min-w-0 flex-1 line-clamp-2 leading-tight text-foreground";

// A delay report redraws the label of every row whose delay changed: each tone's class list is merged once.
const delayClasses = new Map<string, string>();

function delayClass(tone: keyof typeof toneClass): string {
  let classes = delayClasses.get(tone);
  if (classes === undefined) {
    classes = cn("text-[11px] tabular-nums", toneClass[tone]);
    delayClasses.set(tone, classes);
  }
  return classes;
}

function DelayLabel({ delay }: { delay: number | undefined }) {
  const { t } = useLanguage();
  if (delay === undefined) return null;
  if (delay === -1) return <span className="text-[11px] text-destructive">{t("delay_timeout")}</span>;
  return <span className={delayClass(nodeDelayTone(delay))}>{delay}ms</span>;
}

export function FastestRow({
  fastest,
  testing,
  onConnect,
}: {
  fastest: DelaySummary["fastest"];
  testing: boolean;
  onConnect: () => void;
}) {
  const { t } = useLanguage();
  return (
    <button
      type="button"
      data-testid="fastest-row"
      onClick={onConnect}
      className="flex w-full flex-1 flex-wrap items-center gap-x-[12px] rounded-lg px-[8px] py-1 text-sm hover:bg-muted/60"
    >
      <span className="name-column flex items-center gap-[12px]">
        <span className="w-[20px] shrink-0 text-center">⚡</span>
        <span className="label-wrap min-w-0 flex-1 text-left font-medium leading-tight text-foreground">{t("fastest_country")}</span>
      </span>
      <span className="ml-auto text-xs" data-testid="fastest-delay">
        {testing ? "..." : fastest === null ? null : fastest.delay > 0 ? <span className="text-accent">{fastest.delay}ms</span> : t("delay_timeout")}
      </span>
    </button>
  );
}

export const CountryRow = memo(function CountryRow({
  country,
  nodes,
  bestDelay,
  timedOut = false,
  open,
  onToggle,
  onConnect,
}: {
  country: CountryRecord;
  nodes: NodeRecord[];
  bestDelay: number | undefined;
  timedOut?: boolean;
  open: boolean;
  onToggle: (code: string) => void;
  onConnect: (country: CountryRecord, nodes: NodeRecord[]) => void;
}) {
  const nameOf = useCountryName();
  const { t } = useLanguage();
  const name = nameOf(country.code, country.name);
  return (
    <div
      data-testid="country-row"
      data-code={country.code}
      onClick={() => onToggle(country.code)}
      onDoubleClick={() => onConnect(country, nodes)}
      className={cn("flex flex-1 cursor-pointer select-none flex-wrap items-center gap-x-[8px] rounded-lg py-1 pl-[8px] pr-[4px] text-sm hover:bg-muted/60", open && "bg-muted/40")}
    >
      <span className="name-column flex items-center gap-[8px]">
        <FlagIcon code={country.code} size={20} />
        <span data-testid="country-name" className={twoLineName} title={name}>
          {name}
        </span>
      </span>
      {/* The delay stands over the node count, so the name keeps the row's width; where even that leaves the name too
          little room, the figures and the chevron go under it. */}
      <span className="ml-auto flex shrink-0 flex-col items-end text-[11px] leading-tight tabular-nums">
        {bestDelay !== undefined && <span className={toneClass[countryDelayTone(bestDelay)]}>{bestDelay}ms</span>}
        {bestDelay === undefined && timedOut && (
          <span data-testid="country-timeout" className="text-destructive">
            {t("delay_timeout")}
          </span>
        )}
        <span className="text-muted-foreground">{nodes.length}</span>
      </span>
      <ChevronRight className={cn("h-4 w-4 shrink-0 text-muted-foreground transition-transform", open && "rotate-90")} />
    </div>
  );
});

export const NodeRow = memo(function NodeRow({
  country,
  node,
  delay,
  onConnect,
  label,
}: {
  country: CountryRecord;
  node: NodeRecord;
  delay: number | undefined;
  onConnect: (country: CountryRecord, node: NodeRecord) => void;
  label: string;
}) {
  const connect = () => onConnect(country, node);
  return (
    <div
      data-testid="node-row"
      onDoubleClick={connect}
      className="group flex flex-1 flex-wrap items-center gap-x-[8px] rounded-lg py-0.5 pl-[28px] pr-[8px] text-sm hover:bg-muted/60"
    >
      <span className="name-column flex items-center gap-[8px]">
        <Server className="h-[14px] w-[14px] shrink-0 text-muted-foreground" />
        <span data-testid="node-name" className={twoLineName} title={node.name}>
          {node.name}
        </span>
      </span>
      {/* The figures stand one over the other, so the name keeps the row's width; where even that leaves the name too
          little room, they go under it. */}
      <span className="ml-auto flex shrink-0 flex-col items-end leading-tight">
        <span className="text-[10px] uppercase text-muted-foreground">{String(node.protocol ?? "").toUpperCase()}</span>
        <span className="group-hover:hidden">
          <DelayLabel delay={delay} />
        </span>
      </span>
      <button
        type="button"
        onClick={connect}
        className="hidden shrink-0 rounded-md bg-primary px-2 py-0.5 text-[11px] text-on-primary group-hover:block"
      >
        {label}
      </button>
    </div>
  );
});

// A row's height as its resize observation gives it, after the engine has laid the row out with the rest of the
// frame. A row that enters the list is not read at once (that would lay the page out again inside the scroll's own
// render, on every frame of a scroll): it keeps its size until its first observation, which follows within the frame.
function observedHeight(element: Element, entry: ResizeObserverEntry | undefined, list: Virtualizer<HTMLDivElement, Element>): number {
  const box = entry?.borderBoxSize?.[0];
  if (box) return Math.round(box.blockSize);
  if (entry) return Math.round(entry.contentRect.height);
  return list.measurementsCache[list.indexFromElement(element)]?.size ?? 0;
}

// The scrolled part of the list. It owns the virtualizer, so scrolling renders it alone and not the whole column.
export function VirtualRows({ rows, renderRow }: { rows: Row[]; renderRow: (row: Row) => ReactNode }) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useMeasuredVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => ROW_HEIGHT[rows[i].kind],
    getItemKey: (i) => rowKey(rows[i]),
    measureElement: observedHeight,
    overscan: 8,
  });
  return (
    // A few rows high at least: where the column above leaves less (the smallest scales), the column scrolls instead.
    <div ref={scroller} data-testid="node-list" className="mt-1 min-h-36 flex-1 overflow-y-auto px-[8px] pb-3">
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => (
          <div
            key={item.key}
            data-index={item.index}
            ref={virtualizer.measureElement}
            style={{
              position: "absolute",
              top: 0,
              left: 0,
              right: 0,
              display: "flex",
              flexDirection: "column",
              minHeight: ROW_HEIGHT[rows[item.index].kind],
              transform: `translateY(${item.start}px)`,
            }}
          >
            {renderRow(rows[item.index])}
          </div>
        ))}
      </div>
    </div>
  );
}
