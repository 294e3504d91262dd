// The pull-to-refresh gesture as plain state transitions, so the component only wires touches to it.
export type PullStatus = "idle" | "pulling" | "ready" | "refreshing" | "success";

export const DEFAULT_THRESHOLD = 80;

/** The indicator's height for a downward drag of `distance` pixels. */
export function pullDistance(distance: number, threshold: number): number {
  return Math.min(distance / 2, threshold * 1.5);
}

/** The status after a move to `pull` pixels, from `status` ("pulling" or "ready"). */
export function statusAfterMove(status: PullStatus, pull: number, threshold: number): PullStatus {
  if (status === "pulling" && pull >= threshold) return "ready";
  if (status === "ready" && pull < threshold) return "pulling";
  return status;
}

export const statusLabels: Record<PullStatus, string> = {
  idle: "",
  pulling: "pull_to_refresh",
  ready: "release_to_refresh",
  refreshing: "refreshing",
  success: "refresh_done",
};
