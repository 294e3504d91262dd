// The referral programme: commission figures, the user's invite codes, generating a code and copying codes
// and links.
import { useEffect, useRef, useState } from "react";
import { Check, Copy, Gift, Link2, Loader2, Plus, UserPlus, Users, Wallet, type LucideIcon } from "lucide-react";
import { commands } from "../bridge/commands";
import { useToast } from "../feedback/Toast";
import { errorMapper } from "../feedback/errorMapper";
import { useOssConfig } from "../session/OssConfigProvider";
import { InviteSkeleton } from "../ui/Skeletons";
import { cn } from "../ui/cn";
import { accountApi } from "./api";
import { usePanelData } from "./usePanelData";
import { formatMoney } from "./format";
import { inviteLink } from "./inviteLink";
import { PanelFrame } from "./PanelFrame";
import { PanelLoadFailure } from "./PanelLoadFailure";
import type { InviteData } from "./types";
import { useLanguage } from "../i18n/LanguageProvider";
import { Placed } from "../i18n/Placed";

const COPIED_MS = 2000;

function Tile({ icon: Icon, label, value, accent, testId }: { icon: LucideIcon; label: string; value: string; accent?: boolean; testId: string }) {
  return (
    <div className={cn("min-w-0 rounded-xl border p-4", accent ? "border-accent/30 bg-accent/10" : "border-white/5 bg-muted/30")}>
      <div className="mb-2 flex items-start gap-2 text-xs text-muted-foreground">
        <Icon className={cn("h-4 w-4 shrink-0", accent && "text-accent")} />
        <span className="min-w-0 leading-tight label-wrap">{label}</span>
      </div>
      <p data-testid={testId} className={cn("truncate text-xl font-bold", accent && "text-accent")}>
        {value}
      </p>
    </div>
  );
}

export function InvitePanel({ onClose }: { onClose: () => void }) {
  const { t, tn } = useLanguage();
  const toast = useToast();
  const { config } = useOssConfig();
  const [data, setData] = useState<InviteData | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [generating, setGenerating] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const { loading, load, live, failure } = usePanelData(accountApi.getInviteInfo, (reply) => setData(reply ?? null), "invite_info");

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const t of pending) clearTimeout(t);
    };
  }, []);

  const copy = (text: string) => {
    void commands.copyText(text).catch(() => {});
    setCopied(text);
    timers.current.push(setTimeout(() => setCopied(null), COPIED_MS));
  };

  const generate = async () => {
    if (generating) return;
    setGenerating(true);
    try {
      await accountApi.generateInviteCode();
      toast.success(t("invite_code_generated"));
      await load();
    } catch (failure) {
      toast.error(t("generate_failed"), errorMapper(failure, t).description);
    } finally {
      if (live.current) setGenerating(false);
    }
  };

  const stat = data?.stat ?? {};
  const codes = data?.codes ?? [];
  const pending = stat.pending_commission ?? 0;
  const num = (v: number | null | undefined) => (typeof v === "number" ? v : 0);

  const generateButton = (large: boolean) => (
    <button
      type="button"
      data-testid={large ? "invite-generate-large" : "invite-generate"}
      disabled={generating}
      onClick={() => void generate()}
      className={cn(
        "inline-flex items-center justify-center gap-1 rounded-md bg-primary/80 font-medium text-on-primary-soft hover:bg-primary/70 disabled:pointer-events-none disabled:opacity-50",
        large ? "h-10 px-5 text-sm" : "h-8 px-3 text-xs",
      )}
    >
      {generating ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <Plus className="h-3.5 w-3.5" />}
      {t("generate_invite_code")}
    </button>
  );

  const copyButton = (text: string, label: string, Icon: LucideIcon, primary: boolean, testId: string) => {
    const done = copied === text;
    return (
      <button
        type="button"
        data-testid={testId}
        data-copied={done}
        onClick={() => copy(text)}
        className={cn(
          "flex h-9 flex-1 items-center justify-center gap-1.5 rounded-md border text-xs font-medium transition-colors",
          done
            ? "border-green-500/40 bg-green-500/10 text-green-500"
            : primary
              ? "border-primary/30 bg-primary/10 text-primary hover:bg-primary/20"
              : "border-white/10 bg-muted/30 hover:bg-muted/50",
        )}
      >
        {done ? <Check className="h-3.5 w-3.5" /> : <Icon className="h-3.5 w-3.5" />}
        {done ? t("copied") : label}
      </button>
    );
  };

  let body;
  if (loading) body = <InviteSkeleton />;
  else if (!data && failure !== null) body = null;
  else if (!data) body = <p data-testid="invite-failed" className="py-16 text-center text-sm text-muted-foreground">{t("invite_load_failed")}</p>;
  else
    body = (
      <div className="space-y-5">
        <div className="rounded-2xl border border-primary/30 bg-gradient-to-r from-primary/20 to-accent/20 p-5">
          <div className="flex items-start gap-3">
            <Gift className="mt-0.5 h-6 w-6 shrink-0 text-primary" />
            <div>
              <h3 className="text-lg font-bold">
                <Placed text={t("invite_headline")} places={{ rate: <span className="text-primary">{num(stat.commission_rate)}%</span> }} />
              </h3>
              <p className="mt-1 text-sm text-muted-foreground">{t("invite_desc")}</p>
            </div>
          </div>
        </div>
        <div className="grid grid-cols-3 gap-3">
          <Tile icon={UserPlus} label={t("registered_users")} value={String(num(stat.registered_users))} testId="invite-registered" />
          <Tile icon={Wallet} label={t("total_commission")} value={formatMoney(num(stat.valid_commission))} testId="invite-total" />
          <Tile icon={Gift} label={t("available_commission")} value={formatMoney(num(stat.available_commission))} accent testId="invite-available" />
        </div>
        {pending > 0 && (
          <div data-testid="invite-pending" className="flex items-center gap-2 rounded-xl border border-yellow-500/30 bg-yellow-500/10 p-3 text-sm text-yellow-500">
            <Loader2 className="h-4 w-4 shrink-0" />
            <span>{t("pending_commission", { amount: formatMoney(pending) })}</span>
            <span className="text-xs">{t("pending_commission_note")}</span>
          </div>
        )}
        <div className="flex items-center justify-between">
          <h3 className="flex items-center gap-2 font-semibold">
            <Link2 className="h-4 w-4 text-primary" />
            {t("my_invite_codes")}
          </h3>
          {generateButton(false)}
        </div>
        {codes.length === 0 ? (
          <div data-testid="invite-empty" className="flex flex-col items-center gap-3 py-10 text-muted-foreground">
            <Users className="h-10 w-10 opacity-50" />
            <p className="text-sm">{t("no_invite_codes")}</p>
            {generateButton(true)}
          </div>
        ) : (
          <div className="space-y-3">
            {codes.map((c, i) => (
              <div key={`${c.code}-${i}`} data-testid="invite-code" data-code={c.code} className="rounded-xl border border-white/5 bg-muted/30 p-4">
                <div className="mb-3 flex items-center justify-between gap-3">
                  <div className="flex min-w-0 items-center gap-2">
                    <span className="truncate font-mono text-lg font-bold">{c.code}</span>
                    {c.status === 1 ? (
                      <span className="shrink-0 rounded-full bg-green-500/10 px-2 py-0.5 text-xs text-green-500">{t("code_available")}</span>
                    ) : (
                      <span className="shrink-0 rounded-full bg-muted px-2 py-0.5 text-xs text-muted-foreground">{t("code_used")}</span>
                    )}
                  </div>
                  <span className="shrink-0 text-xs text-muted-foreground">{tn("code_visits", c.pv ?? 0)}</span>
                </div>
                <div className="flex gap-2">
                  {copyButton(c.code, t("copy_invite_code"), Copy, false, "invite-copy-code")}
                  {copyButton(inviteLink(c.code, window.location.origin, config?.bestApi), t("copy_invite_link"), Link2, true, "invite-copy-link")}
                </div>
              </div>
            ))}
          </div>
        )}
      </div>
    );

  return (
    <PanelFrame icon={Users} title={t("menu_invite")} loading={loading} onRefresh={() => void load()} onClose={onClose} testId="invite-panel">
      {!loading && failure !== null && <PanelLoadFailure failure={failure} title={t("invite_load_failed")} onRetry={() => void load()} />}
      {body}
    </PanelFrame>
  );
}
