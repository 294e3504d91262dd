// The menus the settings rows open: themes by brightness, languages, and the page's scale.
import { Check, Moon, Sun } from "lucide-react";
import { useLanguage } from "../i18n/LanguageProvider";
import type { UiScaleContextValue } from "../scale/UiScaleProvider";
import { useThemeContext } from "../theme/ThemeProvider";
import { cn } from "../ui/cn";
import { ScaleOption } from "./SettingRow";
import { hsl, isScaleChosen, scaleOptions, settingsLanguageOptions } from "./settingsOptions";

type Choose = (apply: () => void) => void;

function ThemeSection({ type, choose }: { type: "dark" | "light"; choose: Choose }) {
  const { t } = useLanguage();
  const { themeIndex, setThemeIndex, themes } = useThemeContext();
  return (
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
              onClick={() => choose(() => setThemeIndex(index))}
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
}

export function ThemeMenu({ choose }: { choose: Choose }) {
  return (
    <div className="custom-scrollbar max-h-[400px] space-y-3 overflow-y-auto p-1" data-testid="theme-menu">
      <ThemeSection type="dark" choose={choose} />
      <ThemeSection type="light" choose={choose} />
    </div>
  );
}

export function LanguageMenu({ choose }: { choose: Choose }) {
  const { language, setLanguage } = useLanguage();
  return (
    <div className="custom-scrollbar max-h-[300px] overflow-y-auto" data-testid="language-menu">
      {settingsLanguageOptions.map((option) => (
        <button
          key={option.code}
          type="button"
          data-testid={`language-option-${option.code}`}
          onClick={() => choose(() => setLanguage(option.code))}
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
  );
}

export function ScaleMenu({ uiScale, choose }: { uiScale: UiScaleContextValue; choose: Choose }) {
  const { t } = useLanguage();
  return (
    <div data-testid="scale-menu">
      <ScaleOption label={t("scale_auto_fit")} chosen={uiScale.isAuto} testId="scale-auto" onClick={() => choose(() => uiScale.setAutoScale())} />
      <div className="my-1 h-px bg-border" />
      {scaleOptions.map((option) => (
        <ScaleOption
          key={option.value}
          label={option.label}
          chosen={isScaleChosen(option.value, uiScale.scale, uiScale.isAuto)}
          testId={`scale-option-${option.value}`}
          onClick={() => choose(() => uiScale.setScale(option.value))}
        />
      ))}
    </div>
  );
}
