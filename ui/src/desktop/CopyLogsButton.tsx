import { useEffect, useRef, useState } from "react";
import { Check, Copy } from "lucide-react";
import { commands } from "../bridge/commands";
import { Button } from "../ui/Button";
import { useLanguage } from "../i18n/LanguageProvider";

export function CopyLogsButton() {
  const { t } = useLanguage();
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const copy = async () => {
    setBusy(true);
    try {
      const text = await commands.copyRecentLogs(200);
      await commands.copyText(text);
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 2000);
    } catch (failure) {
      window.alert(t("copy_logs_failed", { reason: failure instanceof Error ? failure.message : String(failure) }));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Button variant="secondary" data-testid="copy-logs" onClick={copy} disabled={busy}>
      {copied ? <Check className="mr-2 h-4 w-4 text-green-400" /> : <Copy className="mr-2 h-4 w-4" />}
      {copied ? t("copied") : t("copy_logs")}
    </Button>
  );
}
