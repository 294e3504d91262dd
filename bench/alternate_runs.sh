# Sourced by the window benches: runs `run_once <build> <folder>` for two builds in turn, round by round, so the
# machine's load falls on both alike; round r of build "base" or "new" leaves its figures in <out>/<side>-<r>.
# Usage: alternate_runs <baseline build> <build> <rounds> <out>
alternate_runs() {
  local base="$1" new="$2" rounds="$3" out="$4" r side
  for ((r = 1; r <= rounds; r++)); do
    for side in base new; do
      if [ "$side" = new ]; then run_once "$new" "$out/$side-$r"; else run_once "$base" "$out/$side-$r"; fi
    done
  done
}
