// The bottom navigation of the mobile home: four items and a light indicator sliding over the active one.
import { Animated } from "../ui/Animated";
import { Globe, House, Settings, ShoppingCart, type LucideIcon } from "lucide-react";
import { useLanguage } from "../i18n/LanguageProvider";
import { cn } from "../ui/cn";
import { LightStrip } from "../ui/effects";

export type MobileTab = "home" | "countries" | "shop" | "settings";

export const navItems: readonly { id: MobileTab; labelKey: string; icon: LucideIcon }[] = [
  { id: "home", labelKey: "nav_home", icon: House },
  { id: "countries", labelKey: "nav_nodes", icon: Globe },
  { id: "shop", labelKey: "nav_shop", icon: ShoppingCart },
  { id: "settings", labelKey: "nav_settings", icon: Settings },
];

/** Left edge of the indicator, centred over the item at `index`. */
export function indicatorLeft(index: number): string {
  return `calc(${25 * index + 12.5}% - 24px)`;
}

export interface MobileTabBarProps {
  activeTab: string;
  onTabChange: (id: MobileTab) => void;
}

export function MobileTabBar({ activeTab, onTabChange }: MobileTabBarProps) {
  const { t } = useLanguage();
  const index = Math.max(0, navItems.findIndex((item) => item.id === activeTab));
  return (
    <nav
      data-testid="mobile-tab-bar"
      className="safe-area-bottom relative z-30 shrink-0 border-t border-border bg-secondary/80 backdrop-blur-2xl"
    >
      <div className="absolute inset-x-0 top-0 h-[2px] bg-white/5" />
      <Animated
        data-testid="tab-indicator"
        className="absolute top-0 h-[2px] w-12"
        initial={false}
        animate={{ left: indicatorLeft(index) }}
        transition={{ type: "spring", bounce: 0.2, duration: 0.4 }}
      >
        <LightStrip direction="top" animated animationType="flow" length={100} thickness={2} />
      </Animated>
      <div className="flex h-16">
        {navItems.map((item) => {
          const Icon = item.icon;
          const active = item.id === activeTab;
          return (
            <button
              key={item.id}
              type="button"
              data-testid={`tab-${item.id}`}
              aria-current={active ? "page" : undefined}
              onClick={() => onTabChange(item.id)}
              className={cn(
                "flex flex-1 flex-col items-center justify-center gap-1 transition-colors",
                active ? "text-primary" : "text-muted-foreground",
              )}
            >
              <Icon className="h-5 w-5" />
              <span className="text-[10px] font-medium leading-none">{t(item.labelKey)}</span>
            </button>
          );
        })}
      </div>
    </nav>
  );
}
