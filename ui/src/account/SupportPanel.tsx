// The support chat: framed in the panel when its address allows it, else offered to open outside.
// The frame is sandboxed and, being another frame, never receives the page's command bridge.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Animated } from "../ui/Animated";
import { AlertCircle, ExternalLink, Loader2, MessageCircle, RefreshCw, X } from "lucide-react";
import { useLanguage } from "../i18n/LanguageProvider";
import { useOssConfig } from "../session/OssConfigProvider";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { useIsMobile } from "../ui/useIsMobile";
import { accountApi } from "./api";
import { STALE_CHAT_MS, chatAddress, isOutsideOnly } from "./chatAddress";
import { PANEL_SPRING, PanelFrame, PanelHeaderButton } from "./PanelFrame";

export interface SupportPanelProps {
  visible?: boolean;
  userEmail?: string;
  userUuid?: string;
  onClose: () => void;
}

export function SupportPanel({ visible = true, userEmail, userUuid, onClose }: SupportPanelProps) {
  const { t } = useLanguage();
  const { buildChatUrl } = useOssConfig();
  const narrow = useIsMobile();
  const url = useMemo(() => chatAddress(buildChatUrl(userEmail, userUuid)), [buildChatUrl, userEmail, userUuid]);
  const outside = isOutsideOnly(url);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [loadedOnce, setLoadedOnce] = useState(false);
  const [generation, setGeneration] = useState(0);
  const lastShown = useRef(Date.now());
  const frame = useRef<HTMLIFrameElement | null>(null);

  useEffect(() => {
    if (!visible || !loadedOnce) return;
    const now = Date.now();
    if (now - lastShown.current > STALE_CHAT_MS) {
      setLoading(true);
      setGeneration((g) => g + 1);
    }
    lastShown.current = now;
  }, [visible, loadedOnce]);

  const openOutside = () => void accountApi.openExternalUrl(url).catch(() => {});
  const reload = () => {
    setLoading(true);
    setFailed(false);
    if (frame.current) frame.current.src = url;
  };

  const headerButtons = (
    <>
      {!outside && (
        <PanelHeaderButton label={t("retry")} testId="support-reload" onClick={reload} disabled={loading}>
          {loading ? <Loader2 className="h-4 w-4 animate-spin" /> : <RefreshCw className="h-4 w-4" />}
        </PanelHeaderButton>
      )}
      <PanelHeaderButton label={t("open_in_browser")} testId="support-open-outside" onClick={openOutside}>
        <ExternalLink className="h-4 w-4" />
      </PanelHeaderButton>
    </>
  );

  const frameShown = narrow ? visible || loadedOnce : true;
  let body: ReactNode;
  if (outside) {
    body = (
      <div data-testid="support-outside" className="flex h-full items-center justify-center p-6">
        <div className="flex w-full max-w-sm flex-col items-center gap-4 text-center">
          <div className="flex h-20 w-20 items-center justify-center rounded-full bg-primary/15">
            <MessageCircle className="h-9 w-9 text-primary" />
          </div>
          <h3 className="text-lg font-semibold">{t("contact_support")}</h3>
          <p className="text-sm text-muted-foreground">{t("support_external_desc")}</p>
          <Button className="w-full" data-testid="support-open" onClick={openOutside}>
            <ExternalLink className="mr-2 h-4 w-4" />
            {t("open_support")}
          </Button>
          <p className="break-all text-xs text-muted-foreground">{url}</p>
        </div>
      </div>
    );
  } else {
    body = (
      <div className="relative h-full w-full">
        {frameShown && (
          <iframe
            key={generation}
            ref={frame}
            data-testid="support-frame"
            src={url}
            title="Support"
            sandbox="allow-scripts allow-same-origin allow-forms allow-popups"
            className="h-full w-full border-0"
            onLoad={() => {
              setLoading(false);
              setFailed(false);
              setLoadedOnce(true);
            }}
            onError={() => {
              setLoading(false);
              setFailed(true);
            }}
          />
        )}
        {loading && (
          <div data-testid="support-loading" className="absolute inset-0 flex flex-col items-center justify-center gap-3 bg-background">
            <Loader2 className="h-10 w-10 animate-spin text-primary" />
            <p className="text-sm text-muted-foreground">{t("loading")}</p>
          </div>
        )}
        {failed && !loading && (
          <div data-testid="support-failed" className="absolute inset-0 flex flex-col items-center justify-center gap-4 bg-background p-6 text-center">
            <div className="flex h-16 w-16 items-center justify-center rounded-full bg-destructive/15">
              <AlertCircle className="h-8 w-8 text-destructive" />
            </div>
            <h3 className="text-lg font-semibold">{t("load_failed")}</h3>
            <p className="text-sm text-muted-foreground">{t("support_load_error")}</p>
            <div className="flex gap-3">
              <Button variant="outline" onClick={reload}>
                {t("retry")}
              </Button>
              <Button onClick={openOutside}>
                <ExternalLink className="mr-2 h-4 w-4" />
                {t("open_in_browser")}
              </Button>
            </div>
          </div>
        )}
      </div>
    );
  }

  if (!narrow) {
    if (!visible) return null;
    return (
      <PanelFrame icon={MessageCircle} title={t("help_support")} onClose={onClose} headerActions={headerButtons} testId="support-panel" bodyClassName="p-0">
        {body}
      </PanelFrame>
    );
  }

  return (
    <Animated as="section"
      data-testid="support-panel"
      data-visible={visible}
      initial={false}
      animate={visible ? { x: 0, opacity: 1 } : { x: "100%", opacity: 0 }}
      transition={PANEL_SPRING}
      className={cn("mobile-overlay fixed inset-0 z-50 flex flex-col bg-background text-foreground", !visible && "pointer-events-none")}
    >
      <header className="flex h-14 shrink-0 items-center justify-between border-b border-border px-4">
        <div className="flex items-center gap-3">
          <MessageCircle className="h-5 w-5 text-primary" />
          <h2 className="text-lg font-semibold">{t("help_support")}</h2>
        </div>
        <div className="flex items-center gap-1">
          {headerButtons}
          <PanelHeaderButton label={t("cancel")} testId="panel-close" onClick={onClose}>
            <X className="h-4 w-4" />
          </PanelHeaderButton>
        </div>
      </header>
      <div className="min-h-0 flex-1">{body}</div>
    </Animated>
  );
}
