#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh
build="${TV_BUILD_DIR:-$root/build}"

failed=()
logs="$build/test-logs"
mkdir -p "$logs"
# Runs one stage and keeps its output, so that the end of the run can repeat a failed stage's last lines: a
# long run's beginning is easily out of sight.
stage() {
  local name="$1" log="$logs/$2.log"
  shift 2
  "$@" 2>&1 | tee "$log" || failed+=("$name:$log")
}

# Front-end unit tests.
if [ -f ui/package.json ] && command -v npm >/dev/null 2>&1; then
  stage "front-end unit tests" ui npm --prefix ui test --silent
fi
# Back-end unit and integration tests (a private HOME for every test is set up by the tests).
stage "back-end tests" ctest ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 300 -LE e2e
# The Windows forms, cross-built with MinGW-w64 and run under Wine.
stage "Windows forms under Wine" win32 bash scripts/test-win32.sh
# End-to-end tests against the real window, under a virtual display.
if [ -x tests/e2e/run.sh ]; then
  stage "end-to-end tests" e2e bash tests/e2e/run.sh "$build"
fi

if [ ${#failed[@]} -gt 0 ]; then
  for entry in "${failed[@]}"; do
    echo "==== ${entry%%:*} failed; its last lines (all of it in ${entry#*:}):"
    tail -n 60 "${entry#*:}"
  done
  for entry in "${failed[@]}"; do echo "FAILED: ${entry%%:*}"; done
  exit 1
fi
echo "All tests passed."
