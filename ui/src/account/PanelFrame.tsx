// The one frame of the account panels: a full-window sheet in the narrow layout, a floating card in the wide one.
import type { ReactNode } from "react";
import { Animated } from "../ui/Animated";
import { Loader2, RefreshCw, X, type LucideIcon } from "lucide-react";
import { cn } from "../ui/cn";
import { WIDE_PANEL_PLACE } from "../ui/panelPlace";
import { useIsMobile } from "../ui/useIsMobile";
import { useLanguage } from "../i18n/LanguageProvider";

export const PANEL_SPRING = { type: "spring", damping: 30, stiffness: 300, mass: 0.8 } as const;

export interface PanelFrameProps {
  icon: LucideIcon;
  title: string;
  /** Spins the refresh button and disables it. */
  loading?: boolean;
  onRefresh?: () => void;
  onClose: () => void;
  /** Shown between the header and the scrolling body (the traffic totals). */
  belowHeader?: ReactNode;
  /** Layers over the whole frame (payment view, dialogs). */
  overlay?: ReactNode;
  /** Extra buttons at the right of the header, before refresh and close. */
  headerActions?: ReactNode;
  testId?: string;
  bodyClassName?: string;
  children: ReactNode;
}

const roundButton =
  "flex h-9 w-9 items-center justify-center rounded-full text-muted-foreground transition-colors hover:bg-muted hover:text-foreground disabled:pointer-events-none disabled:opacity-50";

export function PanelHeaderButton({ label, onClick, disabled, children, testId }: { label: string; onClick: () => void; disabled?: boolean; children: ReactNode; testId?: string }) {
  return (
    <button type="button" title={label} aria-label={label} data-testid={testId} onClick={onClick} disabled={disabled} className={roundButton}>
      {children}
    </button>
  );
}

export function PanelFrame({ icon: Icon, title, loading = false, onRefresh, onClose, belowHeader, overlay, headerActions, testId, bodyClassName, children }: PanelFrameProps) {
  const { t } = useLanguage();
  const narrow = useIsMobile();
  const motionProps = narrow
    ? { initial: { x: "100%" }, animate: { x: 0 }, exit: { x: "100%" } }
    : { initial: { scaleX: 0, opacity: 0 }, animate: { scaleX: 1, opacity: 1 }, exit: { scaleX: 0, opacity: 0 }, style: { transformOrigin: "right" } };
  return (
    <Animated as="section"
      data-testid={testId}
      data-layout={narrow ? "narrow" : "wide"}
      transition={PANEL_SPRING}
      {...motionProps}
      className={cn(
        "flex flex-col overflow-hidden text-foreground",
        narrow
          ? "mobile-overlay fixed inset-0 z-50 bg-background"
          : cn(WIDE_PANEL_PLACE, "z-30 rounded-2xl border border-white/5 panel-surface bg-background/80 shadow-2xl backdrop-blur-2xl"),
      )}
    >
      <header
        className={cn(
          "drag-region flex shrink-0 items-center justify-between border-b border-border",
          narrow ? "h-14 px-4" : "h-16 px-8",
        )}
      >
        <div className="flex min-w-0 items-center gap-3">
          <Icon className="h-5 w-5 shrink-0 text-primary" />
          <h2 className="truncate text-lg font-semibold" data-testid="panel-title">
            {title}
          </h2>
        </div>
        <div className="flex items-center gap-1">
          {headerActions}
          {onRefresh && (
            <PanelHeaderButton label={t("refresh")} testId="panel-refresh" onClick={onRefresh} disabled={loading}>
              {loading ? <Loader2 className="h-4 w-4 animate-spin" /> : <RefreshCw className="h-4 w-4" />}
            </PanelHeaderButton>
          )}
          <PanelHeaderButton label={t("close")} testId="panel-close" onClick={onClose}>
            <X className="h-4 w-4" />
          </PanelHeaderButton>
        </div>
      </header>
      {belowHeader}
      <div className={cn("custom-scrollbar min-h-0 flex-1 overflow-y-auto", narrow ? "overflow-x-hidden p-4" : "p-6", bodyClassName)}>{children}</div>
      {overlay}
    </Animated>
  );
}
