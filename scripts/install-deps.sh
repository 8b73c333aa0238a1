#!/bin/sh
# Installs every Debian package that building, running and testing kwt needs.
# Safe to run repeatedly; needs root (CI and the workplace run as root).
set -e
PKGS="build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev \
qt6-base-dev qt6-base-dev-tools libqt6svg6-dev \
libgtest-dev libgmock-dev googletest libbenchmark-dev pxlib-dev \
xvfb xauth fonts-dejavu-core unrtf strace"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
