#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the front end need. Idempotent and quiet.
set -euo pipefail

# `run`: what building and running the client and its helper service needs. `demo`: that and what the stand-ins
# of scripts/demo need. `test` (the default): all of that, plus the benchmarks, the virtual display and web
# driver of the window tests, and the Windows cross-build.
RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libyaml-dev libcurl4-openssl-dev libssl-dev openssl
  libmaxminddb-dev libzip-dev libbrotli-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev fonts-wqy-microhei fonts-noto-color-emoji
  # The web engine's hyphenation patterns for the page's languages: a long word in a narrow label then breaks at a
  # syllable, with a hyphen, instead of anywhere.
  hyphen-en-us hyphen-de hyphen-fr hyphen-es hyphen-pt-pt hyphen-nl hyphen-ru
  nodejs npm python3
  libglib2.0-bin gsettings-desktop-schemas dbus
)
STANDIN_PACKAGES=(libgtest-dev libgmock-dev libcpp-httplib-dev)
TEST_PACKAGES=(
  git libbenchmark-dev
  xvfb xauth dbus-x11 webkit2gtk-driver imagemagick
  procps iproute2 unzip
  # The desktops' own proxy tools, which the desktop proxy tests drive for real: KDE's, and GNOME's settings service.
  libkf5config-bin dconf-gsettings-backend dconf-service
  g++-mingw-w64-x86-64-posix wine wine64
)

case "${1:-test}" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  demo) PACKAGES=("${RUN_PACKAGES[@]}" "${STANDIN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${STANDIN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: install-deps.sh [run|demo|test]" >&2; exit 2 ;;
esac

# One query for all of them: every start of the client runs this.
declare -A installed=()
while IFS='|' read -r status name; do
  case "$status" in ii*) installed["$name"]=1 ;; esac
done < <(dpkg-query -W -f='${db:Status-Abbrev}|${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# node and npm may come from outside Debian on a developer machine: accept what is on PATH.
filtered=()
for p in "${missing[@]}"; do
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 || filtered+=("$p") ;;
    npm) command -v npm >/dev/null 2>&1 || filtered+=("$p") ;;
    python3) command -v python3 >/dev/null 2>&1 || filtered+=("$p") ;;
    *) filtered+=("$p") ;;
  esac
done

if [ ${#filtered[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing: ${filtered[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${filtered[@]}" >/dev/null
fi
