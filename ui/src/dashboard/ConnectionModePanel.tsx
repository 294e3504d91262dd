// The sidebar's advanced tab: the TUN switch, which follows the back end's event, and the routing mode.
import { useEffect, useRef, useState } from "react";
import { Radio, Shield } from "lucide-react";
import { invoke, listen } from "../bridge";
import { backendText } from "../feedback/errorMapper";
import { failureText } from "../session/failures";
import { cn } from "../ui/cn";
import { useProxyMode } from "./useProxyMode";
import { useLanguage } from "../i18n/LanguageProvider";

export function ConnectionModePanel(_props: Record<string, unknown> = {}) {
  const { t } = useLanguage();
  const { mode, switching, setMode, modes } = useProxyMode();
  const [tun, setTun] = useState(false);
  const [busy, setBusy] = useState(true);
  // Why the last switch failed (elevation declined, helper missing, ...): shown until the next try.
  const [tunError, setTunError] = useState<string | null>(null);
  const errorLine = useRef<HTMLParagraphElement>(null);
  // The line stands below the switch: at the small scales that can be under the column's fold.
  useEffect(() => {
    if (tunError) errorLine.current?.scrollIntoView?.({ block: "nearest" });
  }, [tunError]);

  useEffect(() => {
    let live = true;
    invoke<boolean>("get_tun_status")
      .then((on) => live && setTun(Boolean(on)))
      .catch(() => {})
      .finally(() => live && setBusy(false));
    const off = listen<{ enabled?: boolean }>("tun-status-changed", (e) => {
      setTun(Boolean(e.payload?.enabled));
      setBusy(false);
    });
    return () => {
      live = false;
      off();
    };
  }, []);

  const toggle = () => {
    if (busy) return;
    setBusy(true);
    setTunError(null);
    // Success is reported by the event; only a failure frees the switch here.
    invoke("toggle_tun_mode", { enable: !tun }).catch((failure: unknown) => {
      setTunError(failureText(failure, t("tun_toggle_failed")));
      setBusy(false);
    });
  };

  const description = modes.find((m) => m.value === mode)?.description;
  return (
    <div className="flex flex-col gap-3 px-3 py-2" data-testid="mode-panel">
      {/* The description has a row of its own under the title and the switch: beside both, a long word of it (German,
          Russian) is wider than what is left at the smaller automatic scales, where no text is drawn below 11 px. */}
      <div className="grid grid-cols-[auto_minmax(0,1fr)_auto] items-center gap-x-3 gap-y-1 rounded-xl border border-border bg-card/60 p-3">
        <div className={cn("flex h-9 w-9 items-center justify-center rounded-lg", tun ? "bg-accent/15 text-accent" : "bg-muted text-muted-foreground")}>
          <Shield className="h-4 w-4" />
        </div>
        <p className="min-w-0 text-sm font-medium text-foreground">{t("tun_mode")}</p>
        <button
          type="button"
          role="switch"
          aria-checked={tun}
          data-testid="tun-switch"
          disabled={busy}
          onClick={toggle}
          className={cn(
            "relative h-5 w-10 shrink-0 rounded-full transition-colors",
            tun ? "bg-accent" : "bg-muted",
            busy && "cursor-not-allowed opacity-50",
          )}
        >
          <span className={cn("absolute top-0.5 left-0.5 h-4 w-4 rounded-full bg-white shadow transition-transform", tun && "translate-x-5")} />
        </button>
        <p className="col-span-2 col-start-2 min-w-0 text-xs text-muted-foreground label-wrap">{t("tun_virtual_adapter")}</p>
      </div>
      {tunError && (
        <p ref={errorLine} role="alert" className="-mt-1 break-words px-1 text-xs text-destructive" data-testid="tun-error">
          {backendText(tunError, t)}
        </p>
      )}
      <div className="rounded-xl border border-border bg-card/60 p-3">
        <div className="mb-3 flex items-center gap-3">
          <div className="flex h-9 w-9 items-center justify-center rounded-lg bg-primary/15 text-primary">
            <Radio className="h-4 w-4" />
          </div>
          <p className="text-sm font-medium text-foreground">{t("proxy_mode")}</p>
        </div>
        {/* Long names move a button to the next row rather than break inside a word. */}
        <div className="flex flex-wrap gap-1.5">
          {modes.map((m) => (
            <button
              key={m.value}
              type="button"
              data-testid={`mode-${m.value}`}
              disabled={switching}
              onClick={() => setMode(m.value).catch(() => {})}
              className={cn(
                "min-w-fit flex-1 rounded-lg px-2 py-1.5 text-xs leading-tight transition-colors",
                m.value === mode ? "bg-primary text-on-primary" : "bg-muted text-muted-foreground hover:text-foreground",
                switching && "opacity-50",
              )}
            >
              {t(m.label)}
            </button>
          ))}
        </div>
        <p className="mt-2 text-xs text-muted-foreground" data-testid="mode-description">{description ? t(description) : null}</p>
      </div>
    </div>
  );
}
