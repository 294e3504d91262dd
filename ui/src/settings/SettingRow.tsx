// A settings row that may open a menu placed where it fits in view, and a tickable option in such a menu.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { Check, ChevronRight, type LucideIcon } from "lucide-react";
import { cn } from "../ui/cn";
import { menuPlacement, type MenuPlacement } from "./menuPlacement";

export function SettingRow({
  icon: Icon,
  title,
  subtitle,
  right,
  open,
  onClick,
  testId,
  menu,
}: {
  icon: LucideIcon;
  title: string;
  subtitle?: ReactNode;
  right?: ReactNode;
  open?: boolean;
  onClick: () => void;
  testId: string;
  menu?: ReactNode;
}) {
  const rowRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<MenuPlacement | null>(null);
  // Measured before the menu is painted, against the part of the panel's body that is in view.
  useLayoutEffect(() => {
    if (!open) {
      setPlacement(null);
      return;
    }
    const row = rowRef.current;
    const list = menuRef.current;
    const area = row?.closest("[data-menu-area]");
    if (!row || !list || !area) return;
    setPlacement(menuPlacement(row.getBoundingClientRect(), area.getBoundingClientRect(), list.scrollHeight));
  }, [open]);
  const above = placement?.side === "above";
  return (
    <div ref={rowRef} className={cn("relative", open && "z-20")}>
      <button
        type="button"
        data-testid={testId}
        onClick={onClick}
        className="flex w-full items-center gap-3 rounded-xl border border-white/5 bg-secondary/40 px-4 py-3 text-left transition-colors hover:bg-secondary/70"
      >
        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-primary/15 text-primary">
          <Icon className="h-4 w-4" />
        </span>
        <span className="min-w-0 flex-1">
          <span className="block text-sm font-medium text-foreground">{title}</span>
          {subtitle !== undefined && (
            <span className="mt-0.5 flex items-center gap-1.5 truncate text-xs text-muted-foreground" data-testid={`${testId}-value`}>
              {subtitle}
            </span>
          )}
        </span>
        {right}
        {open !== undefined && (
          <ChevronRight className={cn("h-4 w-4 shrink-0 text-muted-foreground transition-transform", open && "rotate-90")} />
        )}
      </button>
      <Presence>
        {open && menu && (
          <Animated
            ref={menuRef}
            data-testid={`${testId}-menu`}
            data-side={placement?.side ?? "below"}
            initial={{ opacity: 0, y: above ? 10 : -10 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: above ? 10 : -10 }}
            transition={{ duration: 0.15 }}
            style={placement ? { maxHeight: placement.maxHeight } : undefined}
            className={cn(
              "custom-scrollbar absolute inset-x-0 overflow-y-auto rounded-xl border border-border bg-card p-2 shadow-2xl",
              above ? "bottom-full mb-2" : "top-full mt-2",
            )}
          >
            {menu}
          </Animated>
        )}
      </Presence>
    </div>
  );
}

export function ScaleOption({ label, chosen, onClick, testId }: { label: string; chosen: boolean; onClick: () => void; testId: string }) {
  return (
    <button
      type="button"
      data-testid={testId}
      data-chosen={chosen ? "true" : "false"}
      onClick={onClick}
      className={cn(
        "flex w-full items-center rounded-lg px-3 py-2 text-left text-sm transition-colors",
        chosen ? "bg-primary/10 text-foreground" : "text-muted-foreground hover:bg-white/5 hover:text-foreground",
      )}
    >
      <span className="flex-1">{label}</span>
      {chosen && <Check className="h-4 w-4 text-primary" />}
    </button>
  );
}
