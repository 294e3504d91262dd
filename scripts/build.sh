#!/usr/bin/env bash
# Builds into build/ (TV_BUILD_DIR): the front end (when Node is there) and every C++ target, or with `client`
# only what running the client needs: the client, its helper service and the country database beside them.
# A tree made by `client` has no tests until a plain build.sh configures them in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${TV_BUILD_DIR:-$root/build}"
mode="${1:-all}"
case "$mode" in
  all) targets=() ;;
  client) targets=(Tessavorn Tessavorn-service) ;;
  *) echo "usage: build.sh [client]" >&2; exit 2 ;;
esac

real_ui=ON
if [ -f ui/package.json ] && command -v npm >/dev/null 2>&1; then
  bash scripts/build-ui.sh
else
  [ -f ui/package.json ] && echo "npm not found: building with the fixture page" >&2
  real_ui=OFF
fi
# The country database shipped beside the client (an npm package).
if command -v npm >/dev/null 2>&1; then
  (cd tools/geoip-db && { [ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund --loglevel=error; })
fi

settings=()
if [ "$mode" = all ]; then
  settings+=(-DTESSAVORN_TESTS=ON -DTESSAVORN_BENCH=ON)
elif [ ! -f "$build/CMakeCache.txt" ]; then
  settings+=(-DTESSAVORN_TESTS=OFF -DTESSAVORN_BENCH=OFF)  # they need the test packages
fi
# shellcheck disable=SC2206  # TV_CMAKE_ARGS is a list of words
settings+=(-DTESSAVORN_REAL_UI=$real_ui ${TV_CMAKE_ARGS:-})

# Configuring again takes a second or more; the build itself reconfigures when a CMake file changed. So only
# when the tree is new or a setting asked for here differs from the cache (a later -DNAME wins).
needs_configure() {
  [ -f "$build/CMakeCache.txt" ] && [ -f "$build/build.ninja" ] || return 0
  declare -A cached=() wanted=()
  local line arg name
  for arg in "${settings[@]}"; do
    [[ "$arg" =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]] || return 0
    wanted["${BASH_REMATCH[1]}"]="${BASH_REMATCH[3]}"
  done
  while IFS= read -r line; do
    [[ "$line" =~ ^([A-Za-z0-9_]+):[A-Z]+=(.*)$ ]] && cached["${BASH_REMATCH[1]}"]="${BASH_REMATCH[2]}"
  done < <(grep -E "^($(IFS='|'; echo "${!wanted[*]}")):" "$build/CMakeCache.txt")
  for name in "${!wanted[@]}"; do
    [ "${cached[$name]-<unset>}" = "${wanted[$name]}" ] || return 0
  done
  return 1
}
if needs_configure; then
  cmake -S . -B "$build" -G Ninja "${settings[@]}" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" ${targets[@]:+--target "${targets[@]}"}
