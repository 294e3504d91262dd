// A drop-down select whose options come under group headings; closes on a press outside or Escape.
import { useEffect, useMemo, useRef, useState } from "react";
import { Check, ChevronDown } from "lucide-react";
import { cn } from "../ui/cn";
import type { SelectOption } from "./rules";
import { useLanguage } from "../i18n/LanguageProvider";

export interface GroupedSelectProps {
  value: string;
  onChange: (value: string) => void;
  options: readonly SelectOption[];
  placeholder?: string;
  disabled?: boolean;
  className?: string;
  testId?: string;
}

export function GroupedSelect({ value, onChange, options, placeholder, disabled = false, className, testId }: GroupedSelectProps) {
  const { t } = useLanguage();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  // Groups in the order of their first option; options without a group have no heading.
  const sections = useMemo(() => {
    const out: { group: string | undefined; options: SelectOption[] }[] = [];
    const index = new Map<string | undefined, number>();
    for (const option of options) {
      let at = index.get(option.group);
      if (at === undefined) {
        at = out.length;
        index.set(option.group, at);
        out.push({ group: option.group, options: [] });
      }
      out[at].options.push(option);
    }
    return out;
  }, [options]);

  const chosen = options.find((o) => o.value === value);

  return (
    <div ref={root} className={cn("relative", disabled && "opacity-40", className)} data-testid={testId}>
      <button
        type="button"
        disabled={disabled}
        data-testid={testId ? `${testId}-button` : undefined}
        onClick={() => !disabled && setOpen((o) => !o)}
        className="flex h-10 w-full items-center justify-between gap-2 rounded-md border border-white/5 bg-secondary/50 px-3 text-left text-sm transition-colors hover:bg-secondary/70 disabled:cursor-not-allowed"
      >
        <span className={cn("truncate", chosen ? "text-foreground" : "text-muted-foreground")}>{chosen ? chosen.label : (placeholder ?? t("please_choose"))}</span>
        <ChevronDown className={cn("h-4 w-4 shrink-0 text-muted-foreground transition-transform", open && "rotate-180")} />
      </button>
      {open && (
        <div
          role="listbox"
          className="custom-scrollbar absolute left-0 top-full z-50 mt-1 max-h-64 w-full overflow-y-auto rounded-md border border-border bg-card p-1 shadow-2xl"
        >
          {sections.map((section) => (
            <div key={section.group ?? ""}>
              {section.group && (
                <p className="px-2 pb-1 pt-2 text-[10px] font-semibold uppercase tracking-wider text-muted-foreground">{section.group}</p>
              )}
              {section.options.map((option) => (
                <button
                  key={option.value}
                  type="button"
                  role="option"
                  aria-selected={option.value === value}
                  data-value={option.value}
                  onClick={() => {
                    onChange(option.value);
                    setOpen(false);
                  }}
                  className={cn(
                    "flex w-full items-center justify-between rounded px-2 py-1.5 text-left text-sm transition-colors",
                    option.value === value ? "bg-primary/15 text-foreground" : "text-muted-foreground hover:bg-white/5 hover:text-foreground",
                  )}
                >
                  <span className="truncate">{option.label}</span>
                  {option.value === value && <Check className="h-3.5 w-3.5 shrink-0 text-primary" />}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
