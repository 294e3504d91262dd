#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 (cmake/mingw-w64-x86_64.cmake) and runs their tests under
# Wine in a private prefix inside the build folder. TV_WIN_BUILD_DIR moves the build, TV_WIN_JOBS sets the
# build's parallelism.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${TV_WIN_BUILD_DIR:-$root/build-win}"
jobs="${TV_WIN_JOBS:-$(nproc)}"
for tool in x86_64-w64-mingw32-g++-posix wine wineserver; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" ${TV_WIN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$jobs"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY  # nothing here opens a window
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A new prefix is made by one ordinary run whose own server is let end before ours starts (a prefix made
  # under an already running server fails its first service starts).
  wine "$build/bin/Tessavorn-service.exe" status </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
fi
# One Wine server for the whole run. Its output is discarded: it keeps the descriptors behind every Windows
# handle, so a pipe of ours handed to it would never see its end. It is ended whatever happens.
wineserver -p </dev/null >/dev/null 2>&1 || true  # one may already serve this prefix
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
# Wine's own background processes (service manager, device manager) start with the first program and keep
# its standard handles: that first program runs here, with nothing to hold open.
wine "$build/bin/Tessavorn-service.exe" status </dev/null >/dev/null 2>&1 || true

cd "$build"
ctest --output-on-failure --timeout 300 -L win32 </dev/null
