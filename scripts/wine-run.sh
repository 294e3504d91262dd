#!/usr/bin/env bash
# Runs one Windows test program for CTest: wine-run.sh WINE PROGRAM [ARGS...]. The program's output goes through
# a file: a Wine helper process (a console host, a service) that outlives the program keeps every handle it
# inherited, and CTest would wait for its own pipe to close until the test's time ran out.
# A launch that ends without the program printing anything (every test program prints before its first check)
# failed in Wine, not in the program: it is started once more, and says so.
set -u
wine="$1"
shift
out="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
trap 'rm -f "$out"' EXIT
run() {
  "$wine" "$@" >"$out" 2>&1 </dev/null
}
run "$@"
rc=$?
if [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine-run: $1 ended with $rc before printing anything; starting it once more" >&2
  run "$@"
  rc=$?
fi
cat "$out"
exit "$rc"
