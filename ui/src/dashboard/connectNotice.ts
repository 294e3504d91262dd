// What the connect card says when the road the user is on fails or ends: the core not starting, a connect or a
// disconnect that failed (with the back end's own text), the core stopping by itself. Free of React.
import { failureMessage } from "../feedback/errorMapper";
import type { Translate } from "../i18n/language";

export type ConnectNoticeKind = "core_start_failed" | "connect_failed" | "disconnect_failed" | "core_exited";

export interface ConnectNotice {
  kind: ConnectNoticeKind;
  /** The command's failure as it came (a text, an error record's JSON text, an Error). */
  failure?: unknown;
  /** Tells two notices of the same kind apart, so that each is announced once. */
  id: number;
}

let issued = 0;

export function connectNotice(kind: ConnectNoticeKind, failure?: unknown): ConnectNotice {
  issued += 1;
  return failure === undefined ? { kind, id: issued } : { kind, failure, id: issued };
}

/** The notice's title and line in the page's language; read at each render, so a new language shows at once. */
export function noticeLines(notice: ConnectNotice, t: Translate): { title: string; text: string } {
  if (notice.kind === "core_exited") return { title: t("core_exited"), text: t("core_exited_hint") };
  return { title: t(notice.kind), text: failureMessage(notice.failure, t) };
}
