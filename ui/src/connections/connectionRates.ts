// Connection rows between two polls: per-id rates, the bounded list of vanished connections, filter and order.

export interface ConnectionRecord {
  id: string;
  host?: string;
  destinationIp?: string;
  network?: string;
  connType?: string;
  chains?: string[];
  upload: number;
  download: number;
  [key: string]: unknown;
}

export interface ConnectionRow extends ConnectionRecord {
  curUpload: number;
  curDownload: number;
}

export interface ConnectionsReply {
  connections?: ConnectionRecord[] | null;
  uploadTotal?: number;
  downloadTotal?: number;
}

export interface PollState {
  active: ConnectionRow[];
  closed: ConnectionRow[];
  uploadTotal: number;
  downloadTotal: number;
  previous: Map<string, ConnectionRecord>;
}

export const POLL_INTERVAL_MS = 2000;
export const CLOSED_LIMIT = 50;
/** Rates at or below this many bytes per second carry no speed badge. */
export const RATE_BADGE_MIN = 100;

export function emptyPollState(): PollState {
  return { active: [], closed: [], uploadTotal: 0, downloadTotal: 0, previous: new Map() };
}

const seconds = POLL_INTERVAL_MS / 1000;

function count(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

// Whether two values of a record's field are the same: lists (the chains) entry by entry.
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  return a.every((entry, i) => entry === b[i]);
}

// The row of the last poll when this poll found the connection as it was, so that its memoised row draws nothing.
function keptRow(row: ConnectionRow | undefined, connection: ConnectionRecord, curUpload: number, curDownload: number) {
  if (!row || row.curUpload !== curUpload || row.curDownload !== curDownload) return undefined;
  const keys = Object.keys(connection);
  // The row holds the record's fields and its two rates.
  if (Object.keys(row).length !== keys.length + 2) return undefined;
  return keys.every((key) => sameValue(row[key], connection[key])) ? row : undefined;
}

/**
 * The state after one successful poll. A connection that did not change keeps its row object. `timed` false says
 * the poll did not follow the last one by the poll interval (the panel was hidden meanwhile): its rates are 0, as
 * at the first poll.
 */
export function applyPoll(state: PollState, reply: ConnectionsReply, timed = true): PollState {
  const snapshot = new Map<string, ConnectionRecord>();
  const active: ConnectionRow[] = [];
  const rows = new Map<string, ConnectionRow>();
  for (const row of state.active) rows.set(row.id, row);
  for (const connection of reply.connections ?? []) {
    snapshot.set(connection.id, connection);
    const before = timed ? state.previous.get(connection.id) : undefined;
    const curUpload = before ? Math.max(0, count(connection.upload) - count(before.upload)) / seconds : 0;
    const curDownload = before ? Math.max(0, count(connection.download) - count(before.download)) / seconds : 0;
    active.push(keptRow(rows.get(connection.id), connection, curUpload, curDownload) ?? { ...connection, curUpload, curDownload });
  }
  const vanished: ConnectionRow[] = [];
  for (const [id, last] of state.previous) {
    if (!snapshot.has(id)) vanished.push({ ...last, curUpload: 0, curDownload: 0 });
  }
  const closed = vanished.length > 0 ? [...state.closed, ...vanished].slice(-CLOSED_LIMIT) : state.closed;
  const unchanged = active.length === state.active.length && active.every((row, i) => row === state.active[i]);
  return {
    active: unchanged ? state.active : active,
    closed,
    uploadTotal: count(reply.uploadTotal),
    downloadTotal: count(reply.downloadTotal),
    previous: snapshot,
  };
}

/** The rows to list: matched on host, destination or any chain entry, case-blind; most bytes first. */
export function shownConnections(rows: readonly ConnectionRow[], search: string): ConnectionRow[] {
  const needle = search.toLowerCase();
  const matches = needle
    ? rows.filter(
        (row) =>
          (row.host ?? "").toLowerCase().includes(needle) ||
          (row.destinationIp ?? "").toLowerCase().includes(needle) ||
          (row.chains ?? []).some((link) => String(link).toLowerCase().includes(needle)),
      )
    : [...rows];
  return matches.sort((a, b) => count(b.upload) + count(b.download) - (count(a.upload) + count(a.download)));
}

export function connectionTitle(row: Pick<ConnectionRecord, "host" | "destinationIp">): string {
  return row.host || row.destinationIp || "Unknown";
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1073741824) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${(bytes / 1073741824).toFixed(2)} GB`;
}

export function formatRate(bytesPerSecond: number): string {
  return `${formatSize(bytesPerSecond)}/s`;
}

export function showsRate(row: Pick<ConnectionRow, "curUpload" | "curDownload">): boolean {
  return row.curUpload > RATE_BADGE_MIN || row.curDownload > RATE_BADGE_MIN;
}
