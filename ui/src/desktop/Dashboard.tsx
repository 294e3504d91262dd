// The signed-in view: the account at a glance and the way out. The full dashboard grows here.
import { LogOut } from "lucide-react";
import type { User } from "../bridge/commands";
import { appConfig, appIconPath } from "../config";
import { useLanguage } from "../i18n/LanguageProvider";
import { Button } from "../ui/Button";
import { GlassCard } from "../ui/effects";
import { formatBytes } from "../ui/format";
import { WindowTitleBar } from "./WindowTitleBar";

export interface DashboardProps {
  user: User | null;
  onLogout: () => void;
}

export function Dashboard({ user, onLogout }: DashboardProps) {
  const { t } = useLanguage();
  const used = (Number(user?.upload_traffic ?? 0) || 0) + (Number(user?.download_traffic ?? 0) || 0);
  const total = Number(user?.transfer_enable ?? 0) || 0;
  return (
    <div data-testid="dashboard" className="relative flex h-full w-full flex-col bg-background">
      <WindowTitleBar />
      <div className="flex items-center gap-3 px-8 pb-4 pt-12">
        <img src={appIconPath} alt="" width={24} height={24} />
        <span className="text-lg font-semibold text-foreground">{appConfig.displayName}</span>
      </div>
      <div className="flex flex-1 items-center justify-center px-8">
        <GlassCard intensity="medium" lightStripTop className="w-full max-w-md rounded-2xl p-6">
          <p className="text-xs uppercase tracking-wide text-muted-foreground">{t("account")}</p>
          <p data-testid="dashboard-email" className="mt-1 truncate text-lg font-semibold text-foreground">
            {user?.email ?? t("loading")}
          </p>
          <div className="mt-5 grid grid-cols-2 gap-4 text-sm">
            <div>
              <p className="text-muted-foreground">{t("plan")}</p>
              <p className="mt-1 font-medium text-foreground">{user?.plan_name ?? "—"}</p>
            </div>
            <div>
              <p className="text-muted-foreground">{t("traffic_used")}</p>
              <p className="mt-1 font-medium text-foreground">
                {formatBytes(used)}
                {total > 0 && <span className="text-muted-foreground"> / {formatBytes(total)}</span>}
              </p>
            </div>
          </div>
          <Button variant="secondary" className="mt-6 w-full" onClick={onLogout} data-testid="logout">
            <LogOut className="mr-2 h-4 w-4" />
            {t("logout")}
          </Button>
        </GlassCard>
      </div>
    </div>
  );
}
