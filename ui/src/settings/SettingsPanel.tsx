// The settings view: the account at a glance, shortcuts into the account panels, and the page's own preferences.
import {
  BarChart3,
  Bell,
  ChevronRight,
  Expand,
  FileText,
  FolderOpen,
  Globe,
  LogOut,
  MessageCircle,
  Moon,
  Palette,
  ShoppingCart,
  Sun,
  User as UserIcon,
  Users,
  Zap,
  type LucideIcon,
} from "lucide-react";
import { invoke } from "../bridge";
import type { User } from "../bridge/commands";
import { formatTraffic, formatUserExpiry } from "../account/format";
import { useLanguage } from "../i18n/LanguageProvider";
import { useUiScale } from "../scale/UiScaleProvider";
import { useThemeContext } from "../theme/ThemeProvider";
import { DashboardPanelFrame, PanelHeader } from "./DashboardPanelFrame";
import { SettingRow } from "./SettingRow";
import { LanguageMenu, ScaleMenu, ThemeMenu } from "./SettingsMenus";
import { accountServices, hsl, languageLabel, scaleLabel, type ServiceId } from "./settingsOptions";
import { useSettingsPanel } from "./useSettingsPanel";

export interface SettingsPanelProps {
  user: User | null;
  onLogout?: () => void;
  onViewChange?: (view: string) => void;
  onClose: () => void;
}

const serviceIcons: Record<ServiceId, LucideIcon> = {
  shop: ShoppingCart,
  "traffic-log": BarChart3,
  orders: FileText,
  support: MessageCircle,
  invite: Users,
  notices: Bell,
};

export function SettingsPanel({ user, onLogout, onViewChange, onClose }: SettingsPanelProps) {
  const lang = useLanguage();
  const { t, language } = lang;
  const { theme, isDark } = useThemeContext();
  const uiScale = useUiScale();
  const { menu, toggle, choose, openService, figures } = useSettingsPanel(user, onViewChange);

  return (
    <DashboardPanelFrame testId="settings-panel">
      <PanelHeader title={t("settings")} onClose={onClose} />
      <div data-menu-area className="custom-scrollbar flex-1 overflow-y-auto p-6">
        <div className="mx-auto max-w-2xl space-y-6">
          <div className="flex items-center gap-3">
            <span className="flex h-12 w-12 items-center justify-center rounded-full bg-gradient-to-br from-primary/30 to-accent/30 text-primary">
              <UserIcon className="h-6 w-6" />
            </span>
            <div className="min-w-0 flex-1">
              <p data-testid="dashboard-email" className="truncate text-base font-semibold text-foreground">
                {user?.email ?? t("not_signed_in")}
              </p>
              <span className="mt-1 inline-flex items-center gap-1 rounded-full bg-primary/15 px-2 py-0.5 text-[11px] font-medium text-primary">
                <Zap className="h-3 w-3" />
                {user?.plan_name || "Free"}
              </span>
            </div>
          </div>

          {figures && (
            <div className="rounded-xl border border-white/5 bg-secondary/40 p-4" data-testid="settings-traffic">
              <div className="flex items-center justify-between text-sm">
                <span className="text-muted-foreground">{t("traffic_usage")}</span>
                <span className="font-medium text-foreground">
                  {formatTraffic(figures.used)} / {formatTraffic(figures.total)}
                </span>
              </div>
              <div className="mt-3 h-2 overflow-hidden rounded-full bg-foreground/10">
                <div
                  data-testid="settings-traffic-bar"
                  className="h-full rounded-full bg-gradient-to-r from-primary to-accent"
                  style={{ width: `${figures.percent}%` }}
                />
              </div>
              <div className="mt-2 flex justify-between text-xs text-muted-foreground">
                <span>{t("remaining_label", { amount: formatTraffic(figures.remaining) })}</span>
                <span>{t("expiry_label", { when: formatUserExpiry(user, lang) })}</span>
              </div>
            </div>
          )}

          <div>
            <h3 className="mb-3 text-sm font-semibold text-foreground">{t("account_services")}</h3>
            <div className="grid grid-cols-3 gap-3">
              {accountServices.map(({ id, label, view }) => {
                const Icon = serviceIcons[id];
                return (
                  <button
                    key={id}
                    type="button"
                    data-testid={`service-${id}`}
                    onClick={() => void openService(id, view)}
                    className="group flex items-center gap-2.5 rounded-xl border border-white/5 bg-secondary/40 px-3 py-3 text-left transition-colors hover:border-primary/40 hover:bg-secondary/70"
                  >
                    <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-primary/15 text-primary">
                      <Icon className="h-4 w-4" />
                    </span>
                    <span className="min-w-0 flex-1 text-sm leading-tight text-foreground label-wrap">{t(label)}</span>
                    <ChevronRight className="h-4 w-4 shrink-0 text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100" />
                  </button>
                );
              })}
            </div>
          </div>

          <div className="space-y-2 pb-2">
            <h3 className="mb-3 text-sm font-semibold text-foreground">{t("general")}</h3>
            <SettingRow
              icon={Palette}
              title={t("theme_colours")}
              testId="settings-theme"
              subtitle={
                <>
                  {isDark ? <Moon className="h-3 w-3" /> : <Sun className="h-3 w-3" />}
                  {theme.name}
                </>
              }
              right={
                <span className="flex gap-1">
                  <span className="h-3 w-3 rounded-full" style={{ background: hsl(theme.colors.primary) }} />
                  <span className="h-3 w-3 rounded-full" style={{ background: hsl(theme.colors.accent) }} />
                </span>
              }
              open={menu === "theme"}
              onClick={() => toggle("theme")}
              menu={<ThemeMenu choose={choose} />}
            />
            <SettingRow
              icon={Globe}
              title={t("language")}
              testId="settings-language"
              subtitle={languageLabel(language)}
              open={menu === "language"}
              onClick={() => toggle("language")}
              menu={<LanguageMenu choose={choose} />}
            />
            {uiScale && (
              <SettingRow
                icon={Expand}
                title={t("ui_scale")}
                testId="settings-scale"
                subtitle={scaleLabel(uiScale.scale, uiScale.isAuto, t)}
                open={menu === "scale"}
                onClick={() => toggle("scale")}
                menu={<ScaleMenu uiScale={uiScale} choose={choose} />}
              />
            )}
            <SettingRow icon={FolderOpen} title={t("open_cache")} testId="open-cache" onClick={() => void invoke("open_cache_dir").catch(() => {})} />
            {onLogout && (
              <button
                type="button"
                data-testid="logout"
                onClick={onLogout}
                className="mt-4 flex w-full items-center justify-center gap-2 rounded-xl border border-destructive/30 bg-destructive/10 py-3 text-sm font-medium text-destructive transition-colors hover:bg-destructive/20"
              >
                <LogOut className="h-4 w-4" />
                {t("logout")}
              </button>
            )}
          </div>
        </div>
      </div>
    </DashboardPanelFrame>
  );
}
