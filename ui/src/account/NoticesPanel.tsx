// The panel's announcements, newest marked, one expanded at a time; HTML content is sanitised.
import { useRef, useState, type MouseEvent } from "react";
import { Animated } from "../ui/Animated";
import { Presence } from "../ui/Presence";
import { Bell, Calendar, ChevronDown, Tag } from "lucide-react";
import { NoticeListSkeleton } from "../ui/Skeletons";
import { cn } from "../ui/cn";
import { accountApi } from "./api";
import { usePanelData } from "./usePanelData";
import { formatDateTime } from "./format";
import { isHtmlContent, noticePreview, sanitizeNotice } from "./notices";
import { PanelFrame } from "./PanelFrame";
import { PanelLoadFailure } from "./PanelLoadFailure";
import type { AccountNotice } from "./types";
import { useLanguage } from "../i18n/LanguageProvider";

// Links inside a notice never navigate the page: web addresses go to the system opener.
function openLink(e: MouseEvent<HTMLDivElement>) {
  const anchor = (e.target as Element).closest?.("a");
  if (!anchor) return;
  e.preventDefault();
  const href = anchor.getAttribute("href") ?? "";
  if (/^https?:\/\//i.test(href)) void accountApi.openExternalUrl(href).catch(() => {});
}

export function NoticesPanel({ onClose }: { onClose: () => void }) {
  const { t } = useLanguage();
  const [notices, setNotices] = useState<AccountNotice[]>([]);
  const [expanded, setExpanded] = useState<number | null>(null);
  const expandedRef = useRef<number | null>(null);
  expandedRef.current = expanded;
  const { loading, load, failure } = usePanelData(accountApi.getNotices, (reply) => {
    const shown = (Array.isArray(reply) ? reply : []).filter((n) => n.show === true || n.show === 1);
    setNotices(shown);
    if (shown.length > 0 && expandedRef.current === null) setExpanded(shown[0].id);
  });

  return (
    <PanelFrame icon={Bell} title={t("notices_title")} loading={loading} onRefresh={() => void load()} onClose={onClose} testId="notices-panel">
      {!loading && failure !== null && <PanelLoadFailure failure={failure} onRetry={() => void load()} />}
      {loading ? (
        <NoticeListSkeleton />
      ) : notices.length === 0 ? (
        failure === null && (
        <div data-testid="notices-empty" className="flex flex-col items-center gap-3 py-16 text-muted-foreground">
          <Bell className="h-12 w-12 opacity-30" />
          <p className="text-sm">{t("no_notices")}</p>
        </div>
        )
      ) : (
        <div className="space-y-3">
          {notices.map((notice, index) => {
            const open = expanded === notice.id;
            const html = isHtmlContent(notice.content ?? "");
            const tags = Array.isArray(notice.tags) ? notice.tags : [];
            return (
              <div
                key={notice.id}
                data-testid="notice-card"
                data-expanded={open}
                className={cn("overflow-hidden rounded-xl border bg-muted/30", index === 0 ? "border-primary/40" : "border-white/5")}
              >
                <div role="button" tabIndex={0} data-testid="notice-head" onClick={() => setExpanded(open ? null : notice.id)} className="flex cursor-pointer items-start gap-3 p-4 hover:bg-muted/40">
                  <div className="min-w-0 flex-1">
                    <div className="flex min-w-0 items-center gap-2">
                      {index === 0 && <span className="shrink-0 rounded-full bg-primary/15 px-2 py-0.5 text-[10px] font-semibold text-primary">{t("latest")}</span>}
                      <h3 className="truncate font-medium" data-testid="notice-title">
                        {notice.title}
                      </h3>
                    </div>
                    <div className="mt-1 flex flex-wrap items-center gap-x-3 gap-y-1 text-xs text-muted-foreground">
                      <span className="flex items-center gap-1">
                        <Calendar className="h-3 w-3" />
                        {notice.created_at ? formatDateTime(notice.created_at) : ""}
                      </span>
                      {tags.length > 0 && (
                        <span className="flex items-center gap-1">
                          <Tag className="h-3 w-3" />
                          {tags.join(", ")}
                        </span>
                      )}
                    </div>
                    {!open && (
                      <p data-testid="notice-preview" className="mt-2 line-clamp-2 text-sm text-muted-foreground">
                        {noticePreview(notice.content ?? "")}
                      </p>
                    )}
                  </div>
                  <ChevronDown className={cn("mt-1 h-4 w-4 shrink-0 text-muted-foreground transition-transform", open && "rotate-180")} />
                </div>
                <Presence initial={false}>
                  {open && (
                    <Animated
                      key="body"
                      initial={{ height: 0, opacity: 0 }}
                      animate={{ height: "auto", opacity: 1 }}
                      exit={{ height: 0, opacity: 0 }}
                      transition={{ duration: 0.2 }}
                      className="overflow-hidden"
                    >
                      <div className="border-t border-white/5 px-4 py-3" onClick={openLink}>
                        {html ? (
                          <div
                            data-testid="notice-html"
                            className="notice-content text-sm leading-relaxed text-muted-foreground [&_a]:text-primary [&_a]:underline [&_img]:my-2 [&_img]:max-w-full [&_img]:rounded-lg [&_ol]:list-decimal [&_ol]:pl-5 [&_p]:my-1 [&_ul]:list-disc [&_ul]:pl-5"
                            dangerouslySetInnerHTML={{ __html: sanitizeNotice(notice.content) }}
                          />
                        ) : (
                          <p data-testid="notice-text" className="whitespace-pre-wrap text-xs leading-relaxed text-muted-foreground">
                            {notice.content}
                          </p>
                        )}
                      </div>
                    </Animated>
                  )}
                </Presence>
              </div>
            );
          })}
        </div>
      )}
    </PanelFrame>
  );
}
