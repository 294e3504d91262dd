// One plan of the desktop catalogue: name, features fitted into their box, allowance chips and price.
import { memo, useMemo } from "react";
import { Animated } from "../ui/Animated";
import { Check, Gauge, Users, Zap } from "lucide-react";
import { formatGigabytes, formatMoney } from "../account/format";
import { cn } from "../ui/cn";
import { PlanFeatures } from "./PlanFeatures";
import { cardPeriod, parsePlanContent, periodInfo, type Plan, type PlanType } from "./plans";
import { useAutoFitScale } from "./useAutoFitScale";
import { useLanguage } from "../i18n/LanguageProvider";

export interface PlanCardProps {
  plan: Plan;
  isSelected: boolean;
  planType: PlanType;
  selectedPeriod: string;
  onSelect: () => void;
}

export function Chip({ icon: Icon, children }: { icon: typeof Zap; children: React.ReactNode }) {
  return (
    <span className="inline-flex items-center gap-1 rounded-md bg-secondary/60 px-2 py-1 text-xs text-muted-foreground">
      <Icon className="h-3.5 w-3.5" />
      {children}
    </span>
  );
}

export const PlanCard = memo(function PlanCard({ plan, isSelected, planType, selectedPeriod, onSelect }: PlanCardProps) {
  const { t, tn } = useLanguage();
  const { period, price } = cardPeriod(plan, planType, selectedPeriod);
  const content = useMemo(() => parsePlanContent(plan.content), [plan.content]);
  const { containerRef, contentRef, scale } = useAutoFitScale({ minScale: 0.75 });
  return (
    <Animated
      role="button"
      tabIndex={0}
      data-testid="plan-card"
      data-plan-id={plan.id}
      data-selected={isSelected}
      whileHover={{ scale: 1.01 }}
      onClick={onSelect}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") onSelect();
      }}
      className={cn(
        "relative flex cursor-pointer flex-col rounded-xl border p-5 transition-colors",
        isSelected
          ? "border-primary/60 bg-primary/10 shadow-lg shadow-primary/15"
          : "border-border/60 bg-muted/30 hover:border-border",
      )}
    >
      {isSelected && (
        <span className="absolute right-3 top-3 flex h-6 w-6 items-center justify-center rounded-full bg-primary text-on-primary">
          <Check className="h-4 w-4" />
        </span>
      )}
      <h3 className="mb-3 pr-8 text-lg font-bold text-foreground">{plan.name}</h3>
      <div ref={containerRef} className="mb-4 max-h-[300px] overflow-hidden">
        <div ref={contentRef} data-testid="plan-features" style={{ transform: `scale(${scale})`, transformOrigin: "top left", width: `${100 / scale}%` }}>
          <PlanFeatures content={content} />
        </div>
      </div>
      <div className="mt-auto mb-4 flex flex-wrap gap-2">
        <Chip icon={Zap}>{formatGigabytes(plan.transfer_enable)}</Chip>
        {!!plan.device_limit && <Chip icon={Users}>{tn("devices_count", plan.device_limit)}</Chip>}
        {!!plan.speed_limit && <Chip icon={Gauge}>{plan.speed_limit} Mbps</Chip>}
      </div>
      <div className="border-t border-border/60 pt-4">
        {price !== null ? (
          <p>
            <span className="text-2xl font-bold text-primary" data-testid="plan-price">{formatMoney(price)}</span>
            <span className="ml-1 text-sm text-muted-foreground">/{t(periodInfo(period)?.dictKey ?? period)}</span>
          </p>
        ) : (
          <p className="text-sm text-muted-foreground">{t("period_unavailable")}</p>
        )}
      </div>
    </Animated>
  );
});
PlanCard.displayName = "PlanCard";
