// The settings view: the account at a glance, shortcuts into the account panels, and the page's own preferences.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { AnimatePresence, motion } from "motion/react";
import {
  BarChart3,
  Bell,
  Check,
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
import { formatExpiry, formatTraffic } from "../account/format";
import { useSupportChat } from "../dashboard/SideMenu";
import { useLanguage } from "../i18n/LanguageProvider";
import { useUiScale } from "../scale/UiScaleProvider";
import { useThemeContext } from "../theme/ThemeProvider";
import { cn } from "../ui/cn";
import { DashboardPanelFrame, PanelHeader } from "./DashboardPanelFrame";
import { menuPlacement, type MenuPlacement } from "./menuPlacement";
import {
  accountServices,
  isScaleChosen,
  languageLabel,
  scaleLabel,
  scaleOptions,
  settingsLanguageOptions,
  trafficFigures,
  type ServiceId,
} from "./settingsOptions";

export interface SettingsPanelProps {
  user: User | null;
  onLogout?: () => void;
  onViewChange?: (view: string) => void;
  onClose: () => void;
}

type Menu = "theme" | "language" | "scale" | null;

const serviceIcons: Record<ServiceId, LucideIcon> = {
  shop: ShoppingCart,
  "traffic-log": BarChart3,
  orders: FileText,
  support: MessageCircle,
  invite: Users,
  notices: Bell,
};

const hsl = (value: string) => (value.startsWith("#") ? value : `hsl(${value})`);

function SettingRow({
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
      <AnimatePresence>
        {open && menu && (
          <motion.div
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
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}

export function SettingsPanel({ user, onLogout, onViewChange, onClose }: SettingsPanelProps) {
  const lang = useLanguage();
  const { t, language, setLanguage } = lang;
  const { theme, themeIndex, setThemeIndex, themes, isDark } = useThemeContext();
  const uiScale = useUiScale();
  const openSupport = useSupportChat();
  const [menu, setMenu] = useState<Menu>(null);
  const toggle = (which: Exclude<Menu, null>) => setMenu((current) => (current === which ? null : which));

  const openService = async (id: ServiceId, view: string | null) => {
    if (id === "support") {
      await openSupport(user?.email, user?.uuid);
      return;
    }
    if (view && onViewChange) onViewChange(view);
  };

  const themeSection = (type: "dark" | "light") => (
    <div>
      <p className="mb-2 flex items-center gap-1.5 px-1 text-xs font-medium text-muted-foreground">
        {type === "dark" ? <Moon className="h-3.5 w-3.5" /> : <Sun className="h-3.5 w-3.5" />}
        {type === "dark" ? t("dark_theme") : t("light_theme")}
      </p>
      <div className="grid grid-cols-2 gap-2">
        {themes.map((entry, index) =>
          entry.type !== type ? null : (
            <button
              key={entry.id}
              type="button"
              data-testid={`theme-option-${index}`}
              onClick={() => {
                setThemeIndex(index);
                setMenu(null);
              }}
              className={cn(
                "flex items-center gap-2 rounded-lg border px-2.5 py-2 text-left text-xs transition-colors",
                index === themeIndex ? "border-primary bg-primary/10 text-foreground" : "border-transparent text-muted-foreground hover:bg-white/5 hover:text-foreground",
              )}
            >
              <span className="flex shrink-0 gap-0.5">
                <span
                  className="h-3.5 w-3.5 rounded-sm"
                  style={{
                    background: hsl(entry.colors.background),
                    border: `1px solid ${entry.type === "dark" ? "rgba(255,255,255,0.1)" : "rgba(0,0,0,0.1)"}`,
                  }}
                />
                <span className="h-3.5 w-3.5 rounded-sm" style={{ background: hsl(entry.colors.primary) }} />
                <span className="h-3.5 w-3.5 rounded-sm" style={{ background: hsl(entry.colors.accent) }} />
              </span>
              <span className="min-w-0 flex-1 truncate">{entry.name}</span>
              {index === themeIndex && <Check className="h-3.5 w-3.5 shrink-0 text-primary" />}
            </button>
          ),
        )}
      </div>
    </div>
  );

  const figures = user ? trafficFigures(user) : null;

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
                <span>{t("expiry_label", { when: formatExpiry(user?.expired_at, lang) })}</span>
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
                    <span className="min-w-0 flex-1 text-sm leading-tight text-foreground [hyphens:auto] [overflow-wrap:anywhere]">{t(label)}</span>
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
              menu={
                <div className="custom-scrollbar max-h-[400px] space-y-3 overflow-y-auto p-1" data-testid="theme-menu">
                  {themeSection("dark")}
                  {themeSection("light")}
                </div>
              }
            />
            <SettingRow
              icon={Globe}
              title={t("language")}
              testId="settings-language"
              subtitle={languageLabel(language)}
              open={menu === "language"}
              onClick={() => toggle("language")}
              menu={
                <div className="custom-scrollbar max-h-[300px] overflow-y-auto" data-testid="language-menu">
                  {settingsLanguageOptions.map((option) => (
                    <button
                      key={option.code}
                      type="button"
                      data-testid={`language-option-${option.code}`}
                      onClick={() => {
                        setLanguage(option.code);
                        setMenu(null);
                      }}
                      className={cn(
                        "flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left text-sm transition-colors",
                        option.code === language ? "bg-primary/10 text-foreground" : "text-muted-foreground hover:bg-white/5 hover:text-foreground",
                      )}
                    >
                      <span className="text-base leading-none">{option.flag}</span>
                      <span className="flex-1">{option.label}</span>
                      {option.code === language && <span className="h-2 w-2 rounded-full bg-primary" />}
                    </button>
                  ))}
                </div>
              }
            />
            {uiScale && (
              <SettingRow
                icon={Expand}
                title={t("ui_scale")}
                testId="settings-scale"
                subtitle={scaleLabel(uiScale.scale, uiScale.isAuto, t)}
                open={menu === "scale"}
                onClick={() => toggle("scale")}
                menu={
                  <div data-testid="scale-menu">
                    <ScaleOption
                      label={t("scale_auto_fit")}
                      chosen={uiScale.isAuto}
                      testId="scale-auto"
                      onClick={() => {
                        uiScale.setAutoScale();
                        setMenu(null);
                      }}
                    />
                    <div className="my-1 h-px bg-border" />
                    {scaleOptions.map((option) => (
                      <ScaleOption
                        key={option.value}
                        label={option.label}
                        chosen={isScaleChosen(option.value, uiScale.scale, uiScale.isAuto)}
                        testId={`scale-option-${option.value}`}
                        onClick={() => {
                          uiScale.setScale(option.value);
                          setMenu(null);
                        }}
                      />
                    ))}
                  </div>
                }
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

function ScaleOption({ label, chosen, onClick, testId }: { label: string; chosen: boolean; onClick: () => void; testId: string }) {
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
