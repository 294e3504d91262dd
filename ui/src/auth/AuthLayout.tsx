// The two-pane frame of the sign-in and registration views.
import type { ReactNode } from "react";
import { appIconPath } from "../config";
import { WindowTitleBar } from "../desktop/WindowTitleBar";
import { AmbientGlow, GlassCard } from "../ui/effects";
import { Animated } from "../ui/Animated";
import { decorativeMotionAllowed } from "../ui/motionPolicy";
import { useWidthAtLeast } from "../ui/useWidthAtLeast";
import { useLanguage } from "../i18n/LanguageProvider";

export function AuthLayout({ children }: { children: ReactNode }) {
  // The art pane shows from the `lg` width on (1024 px); narrower, it is not built at all.
  const artShown = useWidthAtLeast(1024);
  return (
    <div className="relative flex h-full w-full bg-background">
      <WindowTitleBar />
      <div className="flex h-full w-full items-center justify-center bg-background/95 p-8 backdrop-blur-xl lg:w-1/2" data-testid="auth-form-pane">
        <div className="w-full max-w-md">{children}</div>
      </div>
      {artShown && <ArtPane />}
    </div>
  );
}

function ArtPane() {
  const { t } = useLanguage();
  // Still rings where they would repaint the pane on every frame without a GPU.
  const endless = decorativeMotionAllowed();
  return (
    <div className="relative hidden h-full w-1/2 overflow-hidden bg-black lg:block" aria-hidden="true" data-testid="sign-in-art">
      <AmbientGlow color="primary" position="top-left" animation="float" size="80%" blur={120} opacity={0.4} />
      <AmbientGlow color="accent" position="bottom-right" animation="breathe" size="80%" blur={120} opacity={0.35} />
      <div className="absolute left-1/2 top-1/2 flex h-full max-h-[500px] w-full max-w-[500px] -translate-x-1/2 -translate-y-1/2 items-center justify-center">
        <Animated
          className="absolute h-[400px] w-[400px] rounded-full border border-white/5"
          animate={endless ? { rotate: 360, scale: [1, 1.1, 1] } : undefined}
          transition={{ rotate: { duration: 20, repeat: Infinity, ease: "linear" }, scale: { duration: 20, repeat: Infinity } }}
        />
        <Animated
          className="absolute h-[300px] w-[300px] rounded-full border border-dashed border-white/10"
          animate={endless ? { rotate: -360, scale: [1, 1.2, 1] } : undefined}
          transition={{ rotate: { duration: 25, repeat: Infinity, ease: "linear" }, scale: { duration: 25, repeat: Infinity } }}
        />
        <Animated
          className="relative z-10 flex flex-col items-center px-8 text-center"
          initial={{ opacity: 0, y: 20 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ delay: 0.5, duration: 0.8 }}
        >
          <GlassCard intensity="medium" glow="gradient" glowAnimated className="mb-6 flex h-20 w-20 items-center justify-center rounded-2xl">
            <div className="flex h-20 w-20 items-center justify-center">
              <img src={appIconPath} alt="" width={48} height={48} />
            </div>
          </GlassCard>
          <h2 className="mb-3 bg-gradient-to-b from-white to-white/60 bg-clip-text text-3xl font-bold text-transparent">
            {t("secure_access")}
          </h2>
          <p className="max-w-xs text-sm text-white/60">
            {t("secure_access_desc")}
          </p>
        </Animated>
      </div>
    </div>
  );
}
