#!/usr/bin/env bash
# Frames while the 10,000-node list scrolls in the first delay test, two builds alternating run by run: each run
# starts the real client (tests/e2e/dashboard-figures.test.mjs, list part only) and prints the frames over 50 ms
# and the longest frame; the summary gives min and median per build and the ratio of the median longest frames.
# Usage: bench/scroll_frames.sh <baseline build> <build> [runs (4)] [busy loops beside each run (0)]
# Uses the fixed ports 9090/7890: run it under `flock /tmp/e2e-ports.lock`.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
e2e="$here/../tests/e2e"
base="$(cd "${1:?usage: scroll_frames.sh <baseline build> <build> [runs] [busy loops]}" && pwd)"
new="$(cd "${2:?usage: scroll_frames.sh <baseline build> <build> [runs] [busy loops]}" && pwd)"
runs="${3:-4}"
busy="${4:-0}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# One run of the list figures with the client of build $1; its figures land in $2/dashboard-figures.json.
run_once() {
  local build="$1" dir="$2" loops=()
  mkdir -p "$dir"
  for ((i = 0; i < busy; i++)); do
    yes >/dev/null &
    loops+=($!)
  done
  (cd "$e2e" && TESSAVORN_E2E_FIGURES=1 TESSAVORN_E2E_FIGURES_PART=list TESSAVORN_CLIENT="$build/bin/Tessavorn" \
    TESSAVORN_BUILD="$build" TESSAVORN_TEST_CORE_DIR="$build/test-bin" TESSAVORN_E2E_ARTIFACTS="$dir" \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
    node --test --test-reporter=dot ./dashboard-figures.test.mjs >"$dir/log" 2>&1) || true
  for pid in "${loops[@]}"; do kill "$pid"; done
  wait "${loops[@]}" 2>/dev/null || true
}

# shellcheck source=alternate_runs.sh
. "$here/alternate_runs.sh"
alternate_runs "$base" "$new" "$runs" "$out"

python3 - "$out" "$runs" "$here" <<'PY'
import statistics, sys
out, runs = sys.argv[1], int(sys.argv[2])
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[3])
from round_figures import figures_of_rounds
seen = figures_of_rounds(
    out, runs, "dashboard-figures.json",
    lambda s: f"over 50 ms {s['over_50ms']:3} of {s['frames']}, longest {s['max_ms']} ms, "
              f"p95 {s['p95_ms']} ms; in the delay test {s['during_delay_test']} frames, "
              f"{s['over_50ms_in_delay_test']} over 50 ms, longest {s['max_ms_in_delay_test']} ms; "
              f"web process {s.get('web_cpu_ms_per_frame', '-')} ms of processor a frame",
    pick=lambda figures: figures["scroll"])
med = {}
for side, runs_ in seen.items():
    if not runs_:
        continue
    over = [s["over_50ms"] for s in runs_]
    longest = [s["max_ms"] for s in runs_]
    med[side] = statistics.median(longest)
    in_test = [s["max_ms_in_delay_test"] for s in runs_]
    print(f"{side:4}: over 50 ms min {min(over)} median {statistics.median(over)}; "
          f"longest min {min(longest)} median {med[side]} ms; in the delay test over 50 ms median "
          f"{statistics.median(s['over_50ms_in_delay_test'] for s in runs_)}, longest median {statistics.median(in_test)} ms"
          + (f"; web process a frame median {statistics.median(cpu)} ms" if (cpu := [s['web_cpu_ms_per_frame'] for s in runs_ if 'web_cpu_ms_per_frame' in s]) else ""))
if len(med) == 2 and med["base"] > 0:
    print(f"ratio of median longest frames (build / baseline): {med['new'] / med['base']:.2f}x")
PY
