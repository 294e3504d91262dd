#!/usr/bin/env bash
# Runs one Windows test program for CTest: wine-run.sh WINE PROGRAM [ARGS...]. The program's output goes through
# a file: a Wine helper process (a console host, a service) that outlives the program keeps every handle it
# inherited, and CTest would wait for its own pipe to close until the test's time ran out.
# Two ends are Wine's own, not the program's verdict, and the program is started once more (saying so): a launch
# that ends before the program printed anything (every test program prints before its first check), and Wine
# killed by a signal (a Windows program's own crash ends with its exception code, not a signal).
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
if [ "$rc" -gt 128 ] || { [ "$rc" -ne 0 ] && [ ! -s "$out" ]; }; then
  echo "wine-run: Wine ended $1 with $rc (output: $(wc -c <"$out") bytes); starting it once more" >&2
  run "$@"
  rc=$?
fi
cat "$out"
exit "$rc"
