// Sign in with e-mail and password, in two steps.
import { useLayoutEffect, useState, type FormEvent } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { ArrowLeft, ArrowRight, Lock, Mail } from "lucide-react";
import { commands, type User } from "../bridge/commands";
import { useLanguage } from "../i18n/LanguageProvider";
import { backendText } from "../feedback/errorMapper";
import { failureText } from "../session/failures";
import { useOssConfig } from "../session/OssConfigProvider";
import { Button } from "../ui/Button";
import { Input } from "../ui/Input";
import { AddressChip, AuthHeader, ErrorBox, FieldLabel, showInvalidField, stepMotion } from "./AuthParts";

export const PAINT_MARK = "sign-in-painted";

export interface LoginViewProps {
  onSuccess: (user: User) => void;
  onRegisterClick: () => void;
}

export function LoginView({ onSuccess, onRegisterClick }: LoginViewProps) {
  const { t } = useLanguage();
  const { config } = useOssConfig();
  const ready = Boolean(config?.bestApi);
  const [step, setStep] = useState<0 | 1>(0);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [signingIn, setSigningIn] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submitEmail = (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    if (!ready || !email) return;
    setStep(1);
  };

  const submitPassword = async (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    if (!ready || !password || signingIn) return;
    setSigningIn(true);
    try {
      const user = await commands.login(email, password);
      onSuccess(user);
    } catch (failure) {
      setError(backendText(failureText(failure, t("login_failed")), t));
    } finally {
      setSigningIn(false);
    }
  };

  const back = () => {
    setError(null);
    setPassword("");
    setStep(0);
  };

  // Marks the first paint of the sign-in view, which the start-up measurement reads: the frames are counted from
  // the commit, before the view is first painted, as a page's own script counts them from its first run.
  useLayoutEffect(() => {
    if (performance.getEntriesByName(PAINT_MARK).length > 0) return;
    requestAnimationFrame(() => requestAnimationFrame(() => performance.mark(PAINT_MARK)));
  }, []);

  const subtitle = config?.appDescription ? config.appDescription : t("sign_in_subtitle");

  return (
    <div data-testid="login-view">
      <AuthHeader title={t("welcome_back")} subtitle={subtitle} ready={ready} />
      <ErrorBox text={error} />
      <Presence mode="wait" initial={false}>
        {step === 0 ? (
          <Animated as="form" key="email" {...stepMotion(true)} onSubmit={submitEmail} className="space-y-6">
            <div>
              <FieldLabel htmlFor="login-email">{t("email")}</FieldLabel>
              <Input
                id="login-email"
                type="email"
                required
                autoFocus
                placeholder="name@example.com"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
                startIcon={<Mail className="h-4 w-4" />}
                onInvalid={showInvalidField(setError, t)}
              />
            </div>
            <Button type="submit" className="w-full" disabled={!email || !ready}>
              {t("next")}
              <ArrowRight className="ml-2 h-4 w-4" />
            </Button>
          </Animated>
        ) : (
          <Animated as="form" key="password" {...stepMotion(false)} onSubmit={submitPassword} className="space-y-6">
            <AddressChip address={email} onChange={back} />
            <div>
              <FieldLabel htmlFor="login-password">{t("password")}</FieldLabel>
              <Input
                id="login-password"
                type="password"
                required
                autoFocus
                placeholder={t("enter_password")}
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                startIcon={<Lock className="h-4 w-4" />}
              />
            </div>
            <div className="flex items-center justify-between gap-3">
              <Button type="button" variant="ghost" size="sm" onClick={back}>
                <ArrowLeft className="mr-1 h-4 w-4" />
                {t("back")}
              </Button>
              <Button type="submit" className="w-full max-w-[120px]" disabled={!password || !ready} isLoading={signingIn}>
                {t("sign_in")}
              </Button>
            </div>
          </Animated>
        )}
      </Presence>
      <p className="mt-8 text-center text-sm text-muted-foreground">
        {t("no_account")}{" "}
        <button type="button" onClick={onRegisterClick} className="font-medium text-primary hover:underline">
          {t("create_account")}
        </button>
      </p>
    </div>
  );
}
