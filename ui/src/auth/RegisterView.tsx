// Create an account with e-mail, verification code and password, in three steps.
import { useEffect, useState, type FormEvent, type ReactElement } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { ArrowLeft, ArrowRight, ChevronDown, Hash, Key, Lock, Mail } from "lucide-react";
import { commands, type User } from "../bridge/commands";
import { useLanguage } from "../i18n/LanguageProvider";
import { backendText } from "../feedback/errorMapper";
import { failureText } from "../session/failures";
import { useOssConfig } from "../session/OssConfigProvider";
import { Button } from "../ui/Button";
import { Input } from "../ui/Input";
import { AddressChip, AuthHeader, ErrorBox, FieldLabel, showInvalidField, stepMotion } from "./AuthParts";
import { CODE_COUNTDOWN_S, registrationAddress, stripAt } from "./registerForm";
import { useCountdown } from "./useCountdown";

export interface RegisterViewProps {
  onSuccess: (user: User) => void;
  onLoginClick: () => void;
}

export function RegisterView({ onSuccess, onLoginClick }: RegisterViewProps) {
  const { t } = useLanguage();
  const { config } = useOssConfig();
  const ready = Boolean(config?.bestApi);
  const suffixes = config?.emailWhitelistSuffix ?? [];
  const [step, setStep] = useState<0 | 1 | 2>(0);
  const [userName, setUserName] = useState("");
  const [suffix, setSuffix] = useState("");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [invite, setInvite] = useState("");
  const [password, setPassword] = useState("");
  const [registering, setRegistering] = useState(false);
  const [sending, setSending] = useState(false);
  const [countdown, setCountdown] = useCountdown();
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (suffixes.length > 0 && !suffix) setSuffix(suffixes[0]);
  }, [suffixes, suffix]);

  const address = registrationAddress(suffixes, userName, suffix, email);

  const submitAddress = (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    if (!ready || !address) return;
    setStep(1);
  };
  const submitCode = (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    if (!ready || !code) return;
    setStep(2);
  };
  const sendCode = async () => {
    setError(null);
    setSending(true);
    try {
      await commands.sendEmailVerify(address);
      setCountdown(CODE_COUNTDOWN_S);
    } catch (failure) {
      setError(backendText(failureText(failure, t("verify_failed")), t));
    } finally {
      setSending(false);
    }
  };
  const submitPassword = async (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    if (!ready || !password || registering) return;
    setRegistering(true);
    try {
      onSuccess(await commands.register(address, password, code, invite ? invite : null));
    } catch (failure) {
      setError(backendText(failureText(failure, t("register_failed")), t));
    } finally {
      setRegistering(false);
    }
  };
  const back = () => {
    setError(null);
    if (step === 2) {
      setPassword("");
      setStep(1);
    } else if (step === 1) {
      setCode("");
      setStep(0);
    }
  };

  const backRow = (submit: ReactElement) => (
    <div className="flex items-center justify-between gap-3">
      <Button type="button" variant="ghost" size="sm" onClick={back}>
        <ArrowLeft className="mr-1 h-4 w-4" />
        {t("back")}
      </Button>
      {submit}
    </div>
  );

  return (
    <div data-testid="register-view">
      <AuthHeader title={t("create_account_title")} subtitle={t("register_subtitle")} ready={ready} />
      <ErrorBox text={error} />
      <Presence mode="wait" initial={false}>
        {step === 0 && (
          <Animated as="form" key="address" {...stepMotion(true)} onSubmit={submitAddress} className="space-y-5">
            <div>
              <FieldLabel htmlFor="register-email">{t("email")}</FieldLabel>
              {suffixes.length > 0 ? (
                <div className="flex h-10 w-full items-center rounded-md border border-white/5 bg-secondary/50 text-sm focus-within:border-primary focus-within:ring-1 focus-within:ring-primary">
                  <Mail className="ml-3 h-4 w-4 shrink-0 text-muted-foreground" />
                  <input
                    id="register-email"
                    type="text"
                    required
                    autoFocus
                    placeholder={t("email_username")}
                    value={userName}
                    onChange={(e) => setUserName(stripAt(e.target.value))}
                    className="h-full min-w-0 flex-1 bg-transparent px-3 text-foreground outline-none placeholder:text-muted-foreground/60"
                  />
                  <span className="h-5 w-px bg-white/10" />
                  <div className="relative flex h-full items-center">
                    <select
                      aria-label="suffix"
                      value={suffix}
                      onChange={(e) => setSuffix(e.target.value)}
                      className="h-full appearance-none bg-transparent pl-3 pr-8 text-foreground outline-none"
                    >
                      {suffixes.map((entry) => (
                        <option key={entry} value={entry} className="bg-secondary text-foreground">
                          {entry}
                        </option>
                      ))}
                    </select>
                    <ChevronDown className="pointer-events-none absolute right-2 h-4 w-4 text-muted-foreground" />
                  </div>
                </div>
              ) : (
                <Input
                  id="register-email"
                  type="email"
                  required
                  autoFocus
                  placeholder="name@example.com"
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                  startIcon={<Mail className="h-4 w-4" />}
                  onInvalid={showInvalidField(setError, t)}
                />
              )}
            </div>
            <div>
              <FieldLabel htmlFor="register-invite">{t("invite_code")}</FieldLabel>
              <Input
                id="register-invite"
                type="text"
                placeholder={t("invite_code_placeholder")}
                value={invite}
                onChange={(e) => setInvite(e.target.value)}
                startIcon={<Key className="h-4 w-4" />}
              />
            </div>
            <Button type="submit" className="w-full" disabled={!address || !ready}>
              {t("next")}
              <ArrowRight className="ml-2 h-4 w-4" />
            </Button>
          </Animated>
        )}
        {step === 1 && (
          <Animated as="form" key="code" {...stepMotion(false)} onSubmit={submitCode} className="space-y-5">
            <AddressChip address={address} onChange={back} />
            <div>
              <FieldLabel htmlFor="register-code">{t("verification_code")}</FieldLabel>
              <div className="flex gap-2">
                <Input
                  id="register-code"
                  type="text"
                  required
                  autoFocus
                  maxLength={6}
                  placeholder={t("enter_code")}
                  value={code}
                  onChange={(e) => setCode(e.target.value)}
                  startIcon={<Hash className="h-4 w-4" />}
                />
                <Button
                  type="button"
                  variant="outline"
                  data-testid="send-code"
                  className="min-w-[100px]"
                  disabled={!ready || countdown > 0 || sending}
                  isLoading={sending}
                  onClick={sendCode}
                >
                  {countdown > 0 ? `${countdown}s` : t("send_code")}
                </Button>
              </div>
              <p className="mt-2 text-xs text-muted-foreground">{t("code_sent_hint")}</p>
            </div>
            {backRow(
              <Button type="submit" className="w-full max-w-[100px]" disabled={!code || !ready}>
                {t("next")}
              </Button>,
            )}
          </Animated>
        )}
        {step === 2 && (
          <Animated as="form" key="password" {...stepMotion(false)} onSubmit={submitPassword} className="space-y-5">
            <AddressChip address={address} onChange={back} />
            <div>
              <FieldLabel htmlFor="register-password">{t("choose_password")}</FieldLabel>
              <Input
                id="register-password"
                type="password"
                required
                autoFocus
                placeholder={t("create_strong_password")}
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                startIcon={<Lock className="h-4 w-4" />}
              />
              <p className="mt-2 text-xs text-muted-foreground">{t("password_hint")}</p>
            </div>
            {backRow(
              <Button type="submit" className="w-full max-w-[150px]" disabled={!password || !ready} isLoading={registering}>
                {t("create_account")}
              </Button>,
            )}
          </Animated>
        )}
      </Presence>
      <p className="mt-8 text-center text-sm text-muted-foreground">
        {t("have_account")}{" "}
        <button type="button" onClick={onLoginClick} className="font-medium text-primary hover:underline">
          {t("sign_in")}
        </button>
      </p>
    </div>
  );
}
