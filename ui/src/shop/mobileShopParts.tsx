// Pieces shared by the mobile shop's step screens: the step header, the plan's fact chips and the main button.
import { ArrowLeft, Gauge, Users, Zap } from "lucide-react";
import { formatGigabytes } from "../account/format";
import { cn } from "../ui/cn";
import type { Plan } from "./plans";
import { useLanguage } from "../i18n/LanguageProvider";
import type { Shop } from "./useShop";

export type T = (key: string) => string;

export interface StepProps {
  shop: Shop;
  t: T;
}

export const primaryButton =
  "flex h-12 w-full items-center justify-center gap-2 rounded-xl bg-primary font-medium text-on-primary transition-opacity active:opacity-80 disabled:opacity-50";

export function Header({ title, onBack, children }: { title: string; onBack?: () => void; children?: React.ReactNode }) {
  const { t } = useLanguage();
  return (
    <div className="flex h-14 shrink-0 items-center gap-2 border-b border-border/60 px-4">
      {onBack && (
        <button type="button" aria-label={t("back")} data-testid="mobile-back" onClick={onBack} className="-ml-1 rounded-full p-1.5 text-foreground active:bg-white/10">
          <ArrowLeft className="h-5 w-5" />
        </button>
      )}
      <h2 className={cn("flex-1 truncate font-semibold text-foreground", onBack && "pr-8 text-center")}>{title}</h2>
      {children}
    </div>
  );
}

function Chip({ icon: Icon, children }: { icon: typeof Zap; children: React.ReactNode }) {
  return (
    <span className="inline-flex items-center gap-1 rounded-md bg-secondary/60 px-1.5 py-0.5 text-[11px] text-muted-foreground">
      <Icon className="h-3 w-3" />
      {children}
    </span>
  );
}

/** The plan's traffic, devices and speed; `speedUnit` follows the number as each screen writes it. */
export function PlanChips({ plan, className, speedUnit }: { plan: Plan; className: string; speedUnit: string }) {
  const { t } = useLanguage();
  return (
    <div className={className}>
      <Chip icon={Zap}>{formatGigabytes(plan.transfer_enable)}</Chip>
      {!!plan.device_limit && (
        <Chip icon={Users}>
          {`${plan.device_limit} ${t("devices")}`}
        </Chip>
      )}
      {!!plan.speed_limit && (
        <Chip icon={Gauge}>
          {plan.speed_limit}
          {speedUnit}
        </Chip>
      )}
    </div>
  );
}
