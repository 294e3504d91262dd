// The frame the dashboard's side panels share: over the content area, growing out of its right edge.
import type { ReactNode } from "react";
import { Animated } from "../ui/Animated";
import { X } from "lucide-react";
import { cn } from "../ui/cn";
import { WIDE_PANEL_PLACE } from "../ui/panelPlace";

export const panelSpring = { type: "spring", damping: 30, stiffness: 300, mass: 0.8 } as const;

export function DashboardPanelFrame({ children, className, testId }: { children: ReactNode; className?: string; testId?: string }) {
  return (
    <Animated
      data-testid={testId}
      initial={{ scaleX: 0, opacity: 0 }}
      animate={{ scaleX: 1, opacity: 1 }}
      exit={{ scaleX: 0, opacity: 0 }}
      transition={panelSpring}
      style={{ transformOrigin: "right" }}
      className={cn(
        WIDE_PANEL_PLACE,
        "z-30 flex flex-col overflow-hidden rounded-2xl",
        "border border-white/5 panel-surface bg-background/80 shadow-2xl backdrop-blur-2xl",
        className,
      )}
    >
      {children}
    </Animated>
  );
}

export function PanelHeader({ title, children, onClose }: { title: ReactNode; children?: ReactNode; onClose: () => void }) {
  return (
    <div className="drag-region flex h-16 shrink-0 items-center gap-3 border-b border-white/5 px-8">
      <h2 className="text-lg font-semibold text-foreground">{title}</h2>
      <div className="flex flex-1 items-center justify-end gap-3">{children}</div>
      <button
        type="button"
        data-testid="panel-close"
        onClick={onClose}
        className="flex h-8 w-8 items-center justify-center rounded-full text-muted-foreground transition-colors hover:bg-white/10 hover:text-foreground"
      >
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}

