// Placeholder: replaced by the real panel.
import type { User } from "../bridge/commands";
import { useLanguage } from "../i18n/LanguageProvider";
import { PullToRefresh } from "../mobile/PullToRefresh";

const targets = ["orders", "invite", "notices", "traffic-log", "support", "advanced-settings"] as const;
const labelKeys: Record<(typeof targets)[number], string> = {
  orders: "orders",
  invite: "invite",
  notices: "notifications",
  "traffic-log": "traffic_logs",
  support: "help_support",
  "advanced-settings": "advanced_settings",
};

export function AccountPage(props: { user: User | null; onLogout: () => void; onNavigate: (view: string) => void; onRefresh?: () => Promise<void> }) {
  const { t } = useLanguage();
  return (
    <PullToRefresh onRefresh={props.onRefresh ?? (async () => {})} disabled={!props.onRefresh}>
      <div className="safe-area-top space-y-2 p-4" data-testid="placeholder-AccountPage">
        <div className="rounded-xl border border-border bg-muted/40 p-4 text-sm text-muted-foreground">{props.user?.email ?? "Account"}</div>
        {targets.map((target) => (
          <button
            key={target}
            type="button"
            onClick={() => props.onNavigate(target)}
            className="block w-full rounded-xl border border-border bg-card/60 p-3 text-left text-sm text-foreground"
          >
            {t(labelKeys[target])}
          </button>
        ))}
        <button type="button" onClick={props.onLogout} className="block w-full rounded-xl p-3 text-left text-sm text-destructive">
          {t("sign_out")}
        </button>
      </div>
    </PullToRefresh>
  );
}
