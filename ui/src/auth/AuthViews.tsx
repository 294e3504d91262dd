// The sign-in and registration views in their two-pane frame, sliding from one to the other; the desktop and
// phone roots both show them.
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import type { User } from "../bridge/commands";
import { AuthLayout } from "./AuthLayout";
import { LoginView } from "./LoginView";
import { RegisterView } from "./RegisterView";

export interface AuthViewsProps {
  view: "login" | "register";
  onSuccess: (user: User) => void;
  onViewChange: (view: "login" | "register") => void;
}

export function AuthViews({ view, onSuccess, onViewChange }: AuthViewsProps) {
  return (
    <AuthLayout>
      <Presence mode="wait" initial={false}>
        {view === "login" ? (
          <Animated key="login" initial={{ opacity: 0, x: -20 }} animate={{ opacity: 1, x: 0 }} exit={{ opacity: 0, x: 20 }} transition={{ duration: 0.3 }}>
            <LoginView onSuccess={onSuccess} onRegisterClick={() => onViewChange("register")} />
          </Animated>
        ) : (
          <Animated key="register" initial={{ opacity: 0, x: 20 }} animate={{ opacity: 1, x: 0 }} exit={{ opacity: 0, x: -20 }} transition={{ duration: 0.3 }}>
            <RegisterView onSuccess={onSuccess} onLoginClick={() => onViewChange("login")} />
          </Animated>
        )}
      </Presence>
    </AuthLayout>
  );
}
