// The account's traffic card of the mobile home: used and total, a bar, what remains and the days left.
import { Animated } from "../ui/Animated";
import { Activity, ChevronRight } from "lucide-react";
import type { User } from "../bridge/commands";
import { useLanguage } from "../i18n/LanguageProvider";
import { GlassCard } from "../ui/effects";
import { formatBytes } from "../ui/format";
import { usageBarClass, usageFigures } from "./usage";

export function UsageStat({ value, label }: { value: string; label: string }) {
  return (
    <div className="flex flex-col items-center">
      <span className="text-sm font-semibold text-foreground">{value}</span>
      <span className="text-[11px] text-muted-foreground">{label}</span>
    </div>
  );
}

export function TrafficUsageCard({ user, sessionUsage = 0, onClick }: { user?: User | null; sessionUsage?: number; onClick?: () => void }) {
  const { t } = useLanguage();
  if (!user) return null;
  const f = usageFigures(user, Date.now());
  return (
    <Animated initial={{ opacity: 0, y: 10 }} animate={{ opacity: 1, y: 0 }} transition={{ delay: 0.1 }} whileTap={{ scale: 0.98 }} onClick={onClick}>
      <GlassCard intensity="medium" lightStripTop lightStripAnimated className="cursor-pointer rounded-2xl p-4" data-testid="usage-card">
        <div className="mb-3 flex items-center gap-2">
          <Activity className="h-4 w-4 text-primary" />
          <span className="flex-1 text-sm font-medium text-foreground">{t("traffic_usage")}</span>
          <span className="text-xs text-muted-foreground">{user.plan_name || t("free_plan")}</span>
          <ChevronRight className="h-4 w-4 text-muted-foreground" />
        </div>
        <div className="mb-2 flex justify-between text-xs text-muted-foreground">
          <span>
            {t("used")} <span className="text-foreground">{formatBytes(f.used)}</span>
          </span>
          <span>
            {t("total")} <span className="text-foreground">{formatBytes(f.total)}</span>
          </span>
        </div>
        <div className="h-2 overflow-hidden rounded-full bg-muted">
          <Animated className={`h-full rounded-full ${usageBarClass(f.percent)}`} initial={{ width: 0 }} animate={{ width: `${f.percent}%` }} transition={{ duration: 0.5 }} />
        </div>
        <div className="mt-3 grid grid-cols-3">
          <UsageStat value={formatBytes(f.remaining)} label={t("remaining_traffic")} />
          <UsageStat value={f.noPlan ? "-" : f.daysLeft === -1 ? "∞" : String(f.daysLeft)} label={t("remaining_days")} />
          <UsageStat value={formatBytes(sessionUsage)} label={t("session_usage")} />
        </div>
      </GlassCard>
    </Animated>
  );
}
