#!/usr/bin/env bash
# The rules editor with 20,000 rules in the real window, two builds alternating run by run: each run starts the
# client (tests/e2e/panels.test.mjs, its twenty-thousand-rules test) and prints the time from the menu press to the
# painted list, the part of it after the rules reached the page, and the longest scroll frames (as drawn, and with
# the panel's blur and the map taken away); the summary gives min and median per build and the ratios of medians.
# Usage: bench/rules_editor.sh <baseline build> <build> [runs (4)]
# Each build runs against its own stand-ins; RULES_BENCH_STANDINS=<build> runs both against that build's, so the
# clients alone are compared. RULES_BENCH_BUSY_CORES=<a,b> runs every client on those cores with a spinning loop
# on each, as on a busy two-core machine.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
e2e="$here/../tests/e2e"
base="$(cd "${1:?usage: rules_editor.sh <baseline build> <build> [runs]}" && pwd)"
new="$(cd "${2:?usage: rules_editor.sh <baseline build> <build> [runs]}" && pwd)"
runs="${3:-4}"
standins="${RULES_BENCH_STANDINS:-}"
busy="${RULES_BENCH_BUSY_CORES:-}"
out="$(mktemp -d)"
spinners=()
trap 'kill "${spinners[@]}" 2>/dev/null; rm -rf "$out"' EXIT
pin=()
if [ -n "$busy" ]; then
  pin=(taskset -c "$busy")
  IFS=, read -ra cores <<<"$busy"
  for core in "${cores[@]}"; do taskset -c "$core" bash -c 'while :; do :; done' & spinners+=($!); done
fi

# One run of the rules figures with the client of build $1; its figures land in $2/rules-speed.json.
run_once() {
  local build="$1" dir="$2" helpers="${standins:-$1}"
  mkdir -p "$dir"
  (cd "$e2e" && TESSAVORN_CLIENT="$build/bin/Tessavorn" TESSAVORN_BUILD="$helpers" \
    TESSAVORN_TEST_CORE_DIR="$helpers/test-bin" TESSAVORN_E2E_ARTIFACTS="$dir" \
    "${pin[@]}" dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
    node --test --test-reporter=dot --test-name-pattern "twenty thousand rules" ./panels.test.mjs \
    >"$dir/log" 2>&1) || true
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
keys = ["openMs", "dataToPaintedMs", "scrollLongestFrameMs", "listOnlyScrollLongestFrameMs"]
seen = figures_of_rounds(
    out, runs, "rules-speed.json",
    lambda f: f"open {f['openMs']} ms (data to painted {f['dataToPaintedMs']} ms); "
              f"longest scroll frame {f['scrollLongestFrameMs']} ms of {f['scrollFrames']} frames, "
              f"list alone {f['listOnlyScrollLongestFrameMs']} ms")
med = {}
for side, got in seen.items():
    if not got:
        continue
    med[side] = {k: statistics.median(g[k] for g in got) for k in keys}
    print(f"{side:4}: " + "; ".join(f"{k} min {min(g[k] for g in got)} median {med[side][k]}" for k in keys))
if len(med) == 2:
    print("ratios of medians (build / baseline): " +
          ", ".join(f"{k} {med['new'][k] / med['base'][k]:.2f}x" for k in keys if med["base"][k] > 0))
PY
