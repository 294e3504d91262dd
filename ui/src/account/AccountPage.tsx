// The mobile layout's account tab: the user card, the account menu, the language sheet and sign-out.
import { useState, type ReactNode } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import {
  Bell,
  Check,
  ChevronRight,
  CreditCard,
  FileText,
  Gift,
  Globe,
  HelpCircle,
  LogOut,
  Shield,
  SlidersHorizontal,
  User as UserIcon,
  type LucideIcon,
} from "lucide-react";
import type { User } from "../bridge/commands";
import { useLanguage } from "../i18n/LanguageProvider";
import { PullToRefresh } from "../mobile/PullToRefresh";
import { cn } from "../ui/cn";
import { formatTraffic, formatUserExpiry } from "./format";
import { usageBarTone, usagePercent } from "./usage";
import { languageNames } from "../i18n/languageNames";

export const languageOptions = [
  { code: "en", label: languageNames["en"], flag: "🇺🇸" },
  { code: "zh-CN", label: languageNames["zh-CN"], flag: "🇨🇳" },
  { code: "zh-TW", label: languageNames["zh-TW"], flag: "🇹🇼" },
  { code: "jp", label: languageNames["jp"], flag: "🇯🇵" },
  { code: "de", label: languageNames["de"], flag: "🇩🇪" },
  { code: "fr", label: languageNames["fr"], flag: "🇫🇷" },
  { code: "es", label: languageNames["es"], flag: "🇪🇸" },
  { code: "ru", label: languageNames["ru"], flag: "🇷🇺" },
] as const;

export function AccountSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="space-y-2">
      <h3 className="px-1 text-xs font-medium uppercase tracking-wider text-muted-foreground">{title}</h3>
      <div className="divide-y divide-white/5 overflow-hidden rounded-2xl border border-white/5 bg-card/60 backdrop-blur-xl">{children}</div>
    </section>
  );
}

export function AccountMenuRow({ icon: Icon, label, value, onClick, testId }: { icon: LucideIcon; label: string; value?: ReactNode; onClick?: () => void; testId?: string }) {
  return (
    <button type="button" data-testid={testId} onClick={onClick} className="flex w-full items-center gap-3 px-4 py-3.5 text-left transition-colors hover:bg-muted/40">
      <Icon className="h-5 w-5 shrink-0 text-muted-foreground" />
      <span className="min-w-0 flex-1 truncate text-sm">{label}</span>
      {value !== undefined && <span className="flex shrink-0 items-center gap-1.5 text-xs text-muted-foreground">{value}</span>}
      <ChevronRight className="h-4 w-4 shrink-0 text-muted-foreground" />
    </button>
  );
}

export interface AccountPageProps {
  user: User | null;
  onLogout: () => void;
  onNavigate: (view: string) => void;
  onRefresh?: () => Promise<void>;
}

export function AccountPage({ user, onLogout, onNavigate, onRefresh }: AccountPageProps) {
  const lang = useLanguage();
  const { t, language, setLanguage } = lang;
  const [sheetOpen, setSheetOpen] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const current = languageOptions.find((o) => o.code === language) ?? languageOptions[0];
  const inList = languageOptions.some((o) => o.code === language);

  const used = (user?.upload_traffic ?? 0) + (user?.download_traffic ?? 0);
  const total = user?.transfer_enable ?? 0;
  const percent = usagePercent(used, total);
  const tone = usageBarTone(percent);

  const refresh = async () => {
    if (!onRefresh) return;
    setRefreshing(true);
    try {
      await onRefresh();
    } finally {
      setRefreshing(false);
    }
  };

  return (
    <div data-testid="account-page" className="flex h-full flex-col pt-[env(safe-area-inset-top)]">
      <PullToRefresh onRefresh={refresh} disabled={refreshing || !onRefresh} className="flex-1">
        <div className="space-y-6 p-4 pb-8">
          <Animated
            initial={{ opacity: 0, y: 10 }}
            animate={{ opacity: 1, y: 0 }}
            data-testid="account-card"
            className="space-y-4 rounded-2xl border border-white/5 bg-card/60 p-5 backdrop-blur-xl"
          >
            <div className="flex items-center gap-3">
              <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-full bg-primary/15">
                <UserIcon className="h-6 w-6 text-primary" />
              </div>
              <div className="min-w-0">
                <p data-testid="account-email" className="truncate font-bold">
                  {user?.email || t("guest")}
                </p>
                <p className="truncate text-xs text-muted-foreground">{user?.plan_name || t("free_plan_name")}</p>
              </div>
            </div>
            <div className="space-y-2">
              <div className="flex items-center justify-between text-xs">
                <span className="text-muted-foreground">{t("traffic_used")}</span>
                <span data-testid="account-traffic">
                  {formatTraffic(used)} / {formatTraffic(total)}
                </span>
              </div>
              <div className="h-2 overflow-hidden rounded-full bg-muted">
                <Animated
                  data-testid="account-usage-bar"
                  data-tone={tone}
                  initial={{ width: 0 }}
                  animate={{ width: `${percent}%` }}
                  transition={{ duration: 0.5, ease: "easeOut" }}
                  className={cn("h-full rounded-full", tone === "danger" ? "bg-destructive" : tone === "warning" ? "bg-yellow-500" : "bg-primary")}
                />
              </div>
            </div>
            <div className="flex items-center justify-between text-xs text-muted-foreground">
              <span data-testid="account-expiry">
                {t("expires")}: {formatUserExpiry(user, lang)}
              </span>
              <span>
                {t("reset_day")}: {user?.reset_day ? user.reset_day : "-"}
              </span>
            </div>
          </Animated>

          <AccountSection title={t("account")}>
            <AccountMenuRow icon={CreditCard} label={t("orders")} testId="account-orders" onClick={() => onNavigate("orders")} />
            <AccountMenuRow icon={Gift} label={t("invite")} testId="account-invite" onClick={() => onNavigate("invite")} />
          </AccountSection>
          <AccountSection title={t("features")}>
            <AccountMenuRow icon={Shield} label={t("adblock_setting")} value={t("on")} />
          </AccountSection>
          <AccountSection title={t("general")}>
            <AccountMenuRow
              icon={Globe}
              label={t("language")}
              testId="account-language"
              value={
                <>
                  <span>{current.flag}</span>
                  <span>{current.label}</span>
                </>
              }
              onClick={() => setSheetOpen(true)}
            />
            <AccountMenuRow icon={Bell} label={t("notifications")} testId="account-notices" onClick={() => onNavigate("notices")} />
            <AccountMenuRow icon={FileText} label={t("traffic_logs")} testId="account-traffic-log" onClick={() => onNavigate("traffic-log")} />
            <AccountMenuRow icon={HelpCircle} label={t("help_support")} testId="account-support" onClick={() => onNavigate("support")} />
            <AccountMenuRow icon={SlidersHorizontal} label={t("advanced_settings")} testId="account-advanced" onClick={() => onNavigate("advanced-settings")} />
          </AccountSection>

          <Animated as="button"
            type="button"
            data-testid="account-sign-out"
            whileTap={{ scale: 0.98 }}
            onClick={onLogout}
            className="flex h-12 w-full items-center justify-center gap-2 rounded-2xl bg-destructive/10 font-medium text-destructive"
          >
            <LogOut className="h-5 w-5" />
            {t("sign_out")}
          </Animated>
        </div>
      </PullToRefresh>

      <Presence>
        {sheetOpen && (
          <>
            <Animated
              key="shade"
              data-testid="language-shade"
              initial={{ opacity: 0 }}
              animate={{ opacity: 1 }}
              exit={{ opacity: 0 }}
              onClick={() => setSheetOpen(false)}
              className="fixed inset-0 z-50 bg-black/50"
            />
            <Animated
              key="sheet"
              data-testid="language-sheet"
              initial={{ y: "100%" }}
              animate={{ y: 0 }}
              exit={{ y: "100%" }}
              transition={{ type: "spring", damping: 30, stiffness: 300 }}
              className="fixed inset-x-0 bottom-0 z-50 max-h-[70vh] rounded-t-3xl border-t border-white/10 bg-card pb-[env(safe-area-inset-bottom)]"
            >
              <div className="mx-auto mb-2 mt-3 h-1.5 w-10 rounded-full bg-muted" />
              <h3 className="px-5 pb-2 text-base font-semibold">{t("language")}</h3>
              <div className="custom-scrollbar max-h-[50vh] overflow-y-auto px-2 pb-4">
                {languageOptions.map((option) => (
                  <button
                    key={option.code}
                    type="button"
                    data-testid="language-option"
                    data-code={option.code}
                    onClick={() => {
                      setLanguage(option.code);
                      setSheetOpen(false);
                    }}
                    className="flex w-full items-center gap-3 rounded-xl px-3 py-3 text-left hover:bg-muted/50"
                  >
                    <span className="text-2xl">{option.flag}</span>
                    <span className="flex-1 text-sm">{option.label}</span>
                    {inList && option.code === language && <Check className="h-5 w-5 text-primary" />}
                  </button>
                ))}
              </div>
            </Animated>
          </>
        )}
      </Presence>
    </div>
  );
}
