// The settings view's account section: who is signed in, the plan, the traffic and the way out.
import { LogOut, X } from "lucide-react";
import type { User } from "../bridge/commands";
import { useLanguage } from "../i18n/LanguageProvider";
import { Button } from "../ui/Button";
import { formatBytes } from "../ui/format";

export function AccountPanel({ user, onLogout, onClose }: { user: User | null; onLogout: () => void; onClose: () => void }) {
  const { t } = useLanguage();
  const used = (Number(user?.upload_traffic ?? 0) || 0) + (Number(user?.download_traffic ?? 0) || 0);
  const total = Number(user?.transfer_enable ?? 0) || 0;
  return (
    <div className="flex h-full flex-col p-6 pt-12" data-testid="account-panel">
      <div className="mb-4 flex items-center">
        <h2 className="flex-1 text-lg font-semibold text-foreground">{t("settings")}</h2>
        <button type="button" onClick={onClose} className="rounded p-1 text-muted-foreground hover:bg-muted">
          <X className="h-4 w-4" />
        </button>
      </div>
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
    </div>
  );
}
