// The mobile shell's notice and update dialogs: the desktop behaviour with every word from the dictionary.
import { type MouseEvent, type ReactNode } from "react";
import { Animated } from "../ui/Animated";
import { ExternalLink, X } from "lucide-react";
import { commands, type Notice } from "../bridge/commands";
import type { UpdateOffer } from "../session/useStartupNotices";
import { appConfig } from "../config";
import { isWebAddress, looksLikeHtml } from "../desktop/noticeRule";
import { sanitizeNoticeHtml } from "../desktop/sanitize";
import { useLanguage } from "../i18n/LanguageProvider";
import { frontendLogger } from "../logger";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";

function Frame({ testId, strip, narrow, onClose, children }: { testId: string; strip: string; narrow?: boolean; onClose: () => void; children: ReactNode }) {
  return (
    <Animated
      data-testid={testId}
      className="fixed inset-0 z-[60] flex items-center justify-center bg-black/50 px-5"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      onClick={onClose}
    >
      <Animated
        className={cn("w-full overflow-hidden rounded-2xl border border-white/10 bg-card shadow-2xl", narrow ? "max-w-xs" : "max-w-sm")}
        initial={{ opacity: 0, y: 8 }}
        animate={{ opacity: 1, y: 0 }}
        exit={{ opacity: 0, y: 8 }}
        transition={{ duration: 0.15 }}
        onClick={(e) => e.stopPropagation()}
      >
        <div className={cn("h-1", strip)} />
        <div className="p-5">{children}</div>
      </Animated>
    </Animated>
  );
}

function Title({ text, onClose }: { text: string; onClose: () => void }) {
  const { t } = useLanguage();
  return (
    <div className="mb-3 flex items-start justify-between gap-3">
      <h2 className="text-base font-semibold text-foreground">{text}</h2>
      <button type="button" aria-label={t("close")} onClick={onClose} className="rounded p-1 text-muted-foreground">
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}

// Links inside a notice never navigate the page: web addresses go to the system opener.
function openLink(e: MouseEvent<HTMLDivElement>) {
  const anchor = (e.target as Element).closest?.("a");
  if (!anchor) return;
  e.preventDefault();
  const href = anchor.getAttribute("href") ?? "";
  if (isWebAddress(href)) commands.openExternalUrl(href).catch((err) => frontendLogger.warn("[Notice] open link failed:", err));
}

export function MobileNoticeDialog({ notice, onClose }: { notice: Notice; onClose: () => void }) {
  const { t } = useLanguage();
  return (
    <Frame testId="notice-dialog" strip="bg-amber-500" onClose={onClose}>
      <Title text={notice.title} onClose={onClose} />
      <div className="custom-scrollbar max-h-[45vh] overflow-y-auto" onClick={openLink}>
        {looksLikeHtml(notice.content) ? (
          <div
            className="text-sm text-muted-foreground [&_a]:text-primary [&_a]:underline [&_p]:my-1.5"
            dangerouslySetInnerHTML={{ __html: sanitizeNoticeHtml(notice.content) }}
          />
        ) : (
          <p className="whitespace-pre-wrap text-[13px] text-muted-foreground">{notice.content}</p>
        )}
      </div>
      <div className="mt-4 flex justify-end">
        <Button size="sm" onClick={onClose}>
          {t("got_it")}
        </Button>
      </div>
    </Frame>
  );
}

export type { UpdateOffer } from "../session/useStartupNotices";

export function MobileUpdateDialog({ offer, onClose }: { offer: UpdateOffer; onClose: () => void }) {
  const { t } = useLanguage();
  const update = async () => {
    const link = offer.download;
    if (link && isWebAddress(link)) {
      try {
        await commands.openExternalUrl(link);
      } catch {
        window.open(link, "_blank");
      }
    }
    onClose();
  };
  return (
    <Frame testId="update-dialog" strip="bg-accent" narrow onClose={onClose}>
      <Title text={t("update_available")} onClose={onClose} />
      <p className="mb-3 font-mono text-sm text-muted-foreground">
        {appConfig.version} → <span className="text-accent">{offer.version}</span>
      </p>
      {offer.notes && (
        <div className="custom-scrollbar mb-3 max-h-24 overflow-y-auto whitespace-pre-wrap rounded-md bg-muted/50 p-3 text-xs text-muted-foreground">
          {offer.notes}
        </div>
      )}
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="ghost" onClick={onClose}>
          {t("later")}
        </Button>
        {offer.download && isWebAddress(offer.download) && (
          <Button size="sm" onClick={() => void update()}>
            {t("update")}
            <ExternalLink className="ml-1.5 h-3.5 w-3.5" />
          </Button>
        )}
      </div>
    </Frame>
  );
}
