#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh
build="${TV_BUILD_DIR:-$root/build}"

status=0
# Front-end unit tests.
if [ -f ui/package.json ] && command -v npm >/dev/null 2>&1; then
  (cd ui && npm test --silent) || status=1
fi
# Back-end unit and integration tests (a private HOME for every test is set up by the tests).
(cd "$build" && ctest -j"$(nproc)" --output-on-failure --timeout 300 -LE e2e) || status=1
# The Windows forms, cross-built with MinGW-w64 and run under Wine.
bash scripts/test-win32.sh || status=1
# End-to-end tests against the real window, under a virtual display.
if [ -x tests/e2e/run.sh ]; then
  bash tests/e2e/run.sh "$build" || status=1
fi
exit $status
