#!/usr/bin/env bash
# Installs what building and testing Corvel needs, skipping what is already there.
# usage: scripts/install-deps.sh [build|test]
set -euo pipefail
want=${1:-build}

packages=(cmake ninja-build g++ lld pkg-config libboost1.81-dev nlohmann-json3-dev libbrotli-dev brotli lsof
          libwebkit2gtk-4.1-dev)
if [ "$want" = test ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev chromium xvfb xauth webkit2gtk-driver xdotool python3)
  # The Debian package and its checks (tests/package): dpkg-shlibdeps and file for cpack, the
  # desktop entry, metadata and manual page validators, and a session bus for dbus-run-session.
  packages+=(dpkg-dev file desktop-file-utils appstream man-db groff-base dbus bash-completion)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
