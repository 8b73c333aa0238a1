#!/bin/sh
# Installs every Debian 12 package that building, running, testing and
# packaging kwt needs. Every name below is a real package (no virtual names,
# which dpkg never reports as installed), so a second run finds nothing
# missing and neither updates the package lists nor installs anything.
# Needs root: as another user it runs apt-get through sudo.
set -e
# build
PKGS="build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev \
qt6-base-dev qt6-base-dev-tools qt6-svg-dev libsqlite3-dev"
# tests: GoogleTest, pxlib and the Python dBase readers as test peers, the window under Xvfb, RTF
# conversion, the export checked by sqlite3 and a PostgreSQL server
PKGS="$PKGS libgtest-dev libgmock-dev googletest libbenchmark-dev pxlib-dev python3-dbfread python3-dbf \
xvfb xauth fonts-dejavu-core unrtf sqlite3 postgresql util-linux strace"
# packaging: cpack -G DEB and the checks of the package
PKGS="$PKGS dpkg-dev file fakeroot lintian desktop-file-utils appstream"
# benchmarks of whole processes
PKGS="$PKGS hyperfine"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "install-deps: installing$missing" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
