#!/bin/sh
# The Debian package as a packager and a user meet it:
#   1. cpack -G DEB in BUILD_DIR (default: a Release build of its own in
#      build-pkg, without tests and benchmarks),
#   2. its desktop entry (desktop-file-validate), AppStream metainfo
#      (appstreamcli) and the package (lintian: no error),
#   3. apt-get install of the .deb, kwt-cli --version, the man pages, and the
#      window started under Xvfb, all from /usr, then apt-get purge again.
# Step 3 needs root (or sudo); without, it is skipped with a message.
#
#   sh scripts/test-package.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)
sh scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}

build=${1:-}
if [ -z "$build" ]; then
  build=build-pkg
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKWT_TESTS=OFF -DKWT_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$JOBS"
rm -f "$build"/kwt_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kwt_*.deb)
case "$deb" in *" "*) echo "test-package: more than one package: $deb" >&2; exit 1 ;; esac
echo "== package $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

echo "== contents"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for f in usr/bin/kwt usr/bin/kwt-cli usr/lib/kwt/libkwt_engine.so usr/lib/kwt/libtutil32.so \
         usr/share/man/man1/kwt.1.gz usr/share/man/man1/kwt-cli.1.gz usr/share/icons/hicolor/scalable/apps/kwt.svg \
         usr/share/bash-completion/completions/kwt-cli usr/share/doc/kwt/copyright; do
  [ -f "$root/$f" ] || { echo "test-package: $f is missing" >&2; exit 1; }
done
if find "$root/usr/lib" -maxdepth 1 -name '*.so*' | grep -q .; then
  echo "test-package: a library lies in the public library folder" >&2; exit 1
fi
for f in usr/bin/kwt usr/bin/kwt-cli; do
  readelf -d "$root/$f" | grep -q 'RUNPATH.*\$ORIGIN/../lib/kwt' || { echo "test-package: $f has no RUNPATH to lib/kwt" >&2; exit 1; }
done
desktop-file-validate "$root"/usr/share/applications/*.desktop
appstreamcli validate --no-net --explain "$root"/usr/share/metainfo/*.metainfo.xml

echo "== lintian"
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"

echo "== installed"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then SUDO=sudo; else
    echo "test-package: not root and no sudo: the package was built and checked, not installed"
    exit 0
  fi
fi
if dpkg-query -W -f='${Status}' kwt 2>/dev/null | grep -q "install ok installed"; then
  echo "test-package: a package kwt is installed already; it is left alone and this step skipped"
  exit 0
fi
purge() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kwt >/dev/null 2>&1 || true; rm -rf "$root"; }
trap purge EXIT
case "$deb" in /*) path=$deb ;; *) path=$repo/$deb ;; esac
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$path" >/dev/null 2>&1
out=$(cd / && /usr/bin/kwt-cli --version)
echo "$out"
case "$out" in "kwt-cli "*) ;; *) echo "test-package: kwt-cli --version said: $out" >&2; exit 1 ;; esac
# The private library from /usr/lib/kwt (through RUNPATH: /usr/bin/../lib/kwt).
lib=$(ldd /usr/bin/kwt-cli | sed -n 's/.*libkwt_engine.so => \(.*\) (.*/\1/p')
[ "$(readlink -f "$lib")" = /usr/lib/kwt/libkwt_engine.so ] || { echo "test-package: libkwt_engine.so not found in /usr/lib/kwt ($lib)" >&2; exit 1; }
man -w kwt-cli >/dev/null
# The window: still running after 5 seconds means it started (timeout's 124).
status=0
(cd / && env -u QT_QPA_PLATFORM xvfb-run -a timeout 5 /usr/bin/kwt >"$root/kwt.log" 2>&1) || status=$?
if [ "$status" -ne 124 ]; then
  echo "test-package: /usr/bin/kwt ended with $status before 5 seconds:" >&2
  cat "$root/kwt.log" >&2
  exit 1
fi
echo "test-package: installed, ran, purged"
