// The connect card's word as a toast, for the moments the card is not on screen: a panel lies over it, or the
// narrow and mobile layouts show no such card. Each notice is announced once, when it comes.
import { useEffect, useRef } from "react";
import { useToast } from "../feedback/Toast";
import { useLanguage } from "../i18n/LanguageProvider";
import { noticeLines, type ConnectNotice } from "./connectNotice";

/** `cardHidden`: "covered" (the card waits under a panel) or "narrow" (no card: the toast stays until closed). */
export function useNoticeToast(notice: ConnectNotice | null, cardHidden: "covered" | "narrow" | null): void {
  const { addToast } = useToast();
  const { t } = useLanguage();
  const told = useRef(0);
  useEffect(() => {
    if (!notice || notice.id === told.current) return;
    told.current = notice.id;
    if (!cardHidden) return;
    const { title, text } = noticeLines(notice, t);
    // The core stopping by itself is the one notice the user may not be looking for: in the narrow layout it waits.
    const lasting = cardHidden === "narrow" && notice.kind === "core_exited";
    addToast({ type: "error", title, description: text, ...(lasting ? { duration: 0 } : {}) });
  }, [notice, cardHidden, addToast, t]);
}

/** The notices of a layout without the desktop card, as toasts; inside the layout's ToastProvider. */
export function NoticeToasts({ notice }: { notice: ConnectNotice | null }) {
  useNoticeToast(notice, "narrow");
  return null;
}
