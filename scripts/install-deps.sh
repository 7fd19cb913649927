#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages.
# Idempotent: prints nothing and touches nothing when all is there.
set -euo pipefail

packages=(
  cmake make ninja-build pkg-config git
  g++ clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  mingw-w64-tools libwine-dev libz-mingw-w64-dev
  wine64 xvfb xauth x11-utils fonts-wqy-microhei imagemagick
  nsis
  googletest libgtest-dev
  redis-server libhiredis-dev mosquitto libmosquitto-dev
  libboost-dev libboost-system-dev zlib1g-dev libssl-dev openssl
  procps psmisc python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
