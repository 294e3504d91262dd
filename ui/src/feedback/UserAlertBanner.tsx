import { AlertCircle, AlertTriangle, Clock, Zap } from "lucide-react";
import type { UserAlert, UserAlertType } from "./userAlerts";
import { CloseButton } from "./CloseButton";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";

const looks: Record<UserAlertType, { icon: typeof Zap; tone: string }> = {
  traffic_90: { icon: AlertTriangle, tone: "text-yellow-400 bg-yellow-500/10 border-yellow-500/30" },
  traffic_exhausted: { icon: Zap, tone: "text-red-400 bg-red-500/10 border-red-500/30" },
  expiring_soon: { icon: Clock, tone: "text-orange-400 bg-orange-500/10 border-orange-500/30" },
  expired: { icon: AlertCircle, tone: "text-red-400 bg-red-500/10 border-red-500/30" },
};

export interface UserAlertBannerProps {
  alerts: UserAlert[];
  onDismiss: (type: UserAlertType) => void;
}

export function UserAlertBanner({ alerts, onDismiss }: UserAlertBannerProps) {
  const shown = alerts.filter((alert) => !alert.dismissed);
  return (
    <div className="pointer-events-none fixed left-1/2 top-12 z-40 flex w-full max-w-md -translate-x-1/2 flex-col gap-2 px-4">
      <Presence>
        {shown.map((alert) => {
          const { icon: Icon, tone } = looks[alert.type];
          return (
            <Animated
              key={alert.type}
              data-testid={`user-alert-${alert.type}`}
              initial={{ opacity: 0, y: -20, scale: 0.95 }}
              animate={{ opacity: 1, y: 0, scale: 1 }}
              exit={{ opacity: 0, y: -10 }}
              transition={{ duration: 0.2 }}
              className={`pointer-events-auto flex items-center gap-3 rounded-lg border px-4 py-3 backdrop-blur-md ${tone}`}
            >
              <Icon className="h-5 w-5 shrink-0" />
              <span className="flex-1 text-sm text-foreground">{alert.message}</span>
              <CloseButton onClick={() => onDismiss(alert.type)} className="rounded p-1 text-muted-foreground hover:bg-white/10 hover:text-foreground" />
            </Animated>
          );
        })}
      </Presence>
    </div>
  );
}
