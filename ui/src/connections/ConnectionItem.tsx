// One connection row: title, badges, current rates and, on open rows, the close button.
import { memo } from "react";
import { ArrowDown, ArrowUp, XCircle } from "lucide-react";
import { cn } from "../ui/cn";
import { connectionTitle, formatRate, showsRate, type ConnectionRow } from "./connectionRates";
import { useLanguage } from "../i18n/LanguageProvider";

export interface ConnectionItemProps {
  connection: ConnectionRow;
  onClose: () => void;
  isClosed?: boolean;
}

// What a row shows of its record: its byte counts move with every poll of a busy connection, but the row shows
// only its rates, so a poll that changed nothing else draws nothing.
function sameShown(a: ConnectionRow, b: ConnectionRow): boolean {
  if (a === b) return true;
  const chains = (row: ConnectionRow) => row.chains ?? [];
  return (
    a.id === b.id &&
    a.host === b.host &&
    a.destinationIp === b.destinationIp &&
    a.network === b.network &&
    a.connType === b.connType &&
    chains(a).length === chains(b).length &&
    chains(a).every((link, i) => link === chains(b)[i]) &&
    showsRate(a) === showsRate(b) &&
    (!showsRate(a) || (formatRate(a.curDownload) === formatRate(b.curDownload) && formatRate(a.curUpload) === formatRate(b.curUpload)))
  );
}

const sameProps = (a: ConnectionItemProps, b: ConnectionItemProps) =>
  a.onClose === b.onClose && (a.isClosed ?? false) === (b.isClosed ?? false) && sameShown(a.connection, b.connection);

export const ConnectionItem = memo(function ConnectionItem({ connection, onClose, isClosed = false }: ConnectionItemProps) {
  const { t } = useLanguage();
  const title = connectionTitle(connection);
  const chains = connection.chains ?? [];
  const chain = chains.length > 0 ? [...chains].reverse().join(" → ") : "";
  return (
    <div
      data-testid="connection-row"
      data-id={connection.id}
      className={cn(
        "group flex items-center gap-3 rounded-xl border border-white/5 bg-secondary/30 px-4 py-2.5 transition-colors hover:bg-secondary/60",
        isClosed && "opacity-60",
      )}
    >
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-medium text-foreground" title={title} data-testid="connection-title">
          {title}
        </p>
        <div className="mt-1 flex flex-wrap items-center gap-1.5 text-[11px]">
          <span className="rounded bg-accent/15 px-1.5 py-0.5 font-medium text-accent">{String(connection.network ?? "").toUpperCase()}</span>
          <span className="rounded bg-white/5 px-1.5 py-0.5 text-muted-foreground">{connection.connType}</span>
          {/* The chain takes the room the row has, so that two nodes of one country read apart; where it does not
              fit beside the badges it goes under them, and is cut only at the row's width. */}
          {chain && (
            <span className="min-w-0 max-w-full truncate rounded bg-white/5 px-1.5 py-0.5 text-muted-foreground" title={chain} data-testid="connection-chain">
              {chain}
            </span>
          )}
          {showsRate(connection) && (
            <span className="flex items-center gap-1 rounded bg-primary/15 px-1.5 py-0.5 font-mono text-primary" data-testid="connection-rate">
              <ArrowDown className="h-3 w-3" />
              {formatRate(connection.curDownload)}
              <ArrowUp className="ml-1 h-3 w-3" />
              {formatRate(connection.curUpload)}
            </span>
          )}
        </div>
      </div>
      {!isClosed && (
        <button
          type="button"
          title={t("close_connection")}
          data-testid="connection-close"
          onClick={(e) => {
            e.stopPropagation();
            onClose();
          }}
          className="shrink-0 rounded-full p-1.5 text-muted-foreground opacity-0 transition-opacity hover:bg-destructive/15 hover:text-destructive group-hover:opacity-100"
        >
          <XCircle className="h-4 w-4" />
        </button>
      )}
    </div>
  );
}, sameProps);
