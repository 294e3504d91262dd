#!/usr/bin/env bash
# End-to-end tests: the real desktop client driven through WebKitWebDriver under a virtual display.
# Usage: tests/e2e/run.sh <build dir>
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: tests/e2e/run.sh <build dir>}" && pwd)"
client="$build/bin/Tessavorn"

if [ ! -x "$client" ]; then
  echo "e2e: skipped: $client is not built (configure with TESSAVORN_GUI=ON)"
  exit 0
fi
for tool in WebKitWebDriver xvfb-run dbus-run-session node npm; do
  command -v "$tool" >/dev/null 2>&1 || { echo "e2e: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done

cd "$here"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
mkdir -p artifacts

export TESSAVORN_CLIENT="$client"
export TESSAVORN_BUILD="$build"
# The stand-in core lives in the test-only folder; the client takes its core from there in this run only.
export TESSAVORN_TEST_CORE_DIR="$build/test-bin"
export TESSAVORN_E2E_ARTIFACTS="$here/artifacts"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
  node --test --test-reporter=spec --test-concurrency=1 ./*.test.mjs
