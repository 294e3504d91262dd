import { type MouseEvent } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { X } from "lucide-react";
import { commands, type Notice } from "../bridge/commands";
import { frontendLogger } from "../logger";
import { Button } from "../ui/Button";
import { isWebAddress, looksLikeHtml } from "./noticeRule";
import { sanitizeNoticeHtml } from "./sanitize";
import { useLanguage } from "../i18n/LanguageProvider";

export interface NoticeDialogProps {
  notice: Notice | null;
  onClose: () => void;
}

// Links inside a notice never navigate the page: web addresses go to the system opener.
function openLink(e: MouseEvent<HTMLDivElement>) {
  const anchor = (e.target as Element).closest?.("a");
  if (!anchor) return;
  e.preventDefault();
  const href = anchor.getAttribute("href") ?? "";
  if (isWebAddress(href)) commands.openExternalUrl(href).catch((err) => frontendLogger.warn("[Notice] open link failed:", err));
}

export function NoticeDialog({ notice, onClose }: NoticeDialogProps) {
  const { t } = useLanguage();
  return (
    <Presence>
      {notice && (
        <Animated
          key="notice"
          data-testid="notice-dialog"
          className="fixed inset-0 z-[60] flex items-center justify-center bg-black/40 px-4"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          onClick={onClose}
        >
          <Animated
            className="w-full max-w-sm overflow-hidden rounded-xl border border-white/10 bg-card shadow-2xl"
            initial={{ opacity: 0, y: 8 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: 8 }}
            transition={{ duration: 0.15 }}
            onClick={(e) => e.stopPropagation()}
          >
            <div className="h-1 bg-amber-500" />
            <div className="p-5">
              <div className="mb-3 flex items-start justify-between gap-3">
                <h2 className="text-base font-semibold text-foreground">{notice.title}</h2>
                <button type="button" aria-label={t("close")} onClick={onClose} className="rounded p-1 text-muted-foreground hover:text-foreground">
                  <X className="h-4 w-4" />
                </button>
              </div>
              <div className="custom-scrollbar max-h-[45vh] overflow-y-auto" onClick={openLink}>
                {looksLikeHtml(notice.content) ? (
                  <div
                    data-testid="notice-html"
                    className="text-sm text-muted-foreground [&_a]:text-primary [&_a]:underline [&_ol]:my-1.5 [&_ol]:list-decimal [&_ol]:pl-5 [&_p]:my-1.5 [&_ul]:my-1.5 [&_ul]:list-disc [&_ul]:pl-5"
                    dangerouslySetInnerHTML={{ __html: sanitizeNoticeHtml(notice.content) }}
                  />
                ) : (
                  <p data-testid="notice-text" className="whitespace-pre-wrap text-[13px] text-muted-foreground">
                    {notice.content}
                  </p>
                )}
              </div>
              <div className="mt-4 flex justify-end">
                <Button size="sm" onClick={onClose}>
                  {t("got_it")}
                </Button>
              </div>
            </div>
          </Animated>
        </Animated>
      )}
    </Presence>
  );
}
