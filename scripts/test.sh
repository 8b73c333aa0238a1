#!/bin/sh
# Installs what is missing, builds everything and runs every test:
#   1. the normal build (RelWithDebInfo) under ctest,
#   2. the same tests built with AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the libFuzzer targets over the readers, for a bounded time each
#      (FUZZ_SECONDS, default 30; 0 skips them),
#   4. the Debian package made from the normal build: checked, installed,
#      run and purged again (scripts/test-package.sh; PACKAGE_TEST=0 skips it).
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
# verify's logs of the test runs go to a state folder of their own.
XDG_STATE_HOME=$(mktemp -d /tmp/kwt-test-state-XXXXXX)
export XDG_STATE_HOME

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWT_BENCH=ON >/dev/null
cmake --build build -j "$JOBS"
(cd build && ctest --output-on-failure -j "$JOBS")

if [ "${PACKAGE_TEST:-1}" != "0" ]; then
  echo "== Debian package"
  sh scripts/test-package.sh build
fi

echo "== AddressSanitizer + UBSan build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKWT_SANITIZE=ON -DKWT_BENCH=OFF >/dev/null
cmake --build build-asan -j "$JOBS"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd build-asan && ctest --output-on-failure -j "$JOBS")

if [ "${FUZZ_SECONDS:-30}" != "0" ] && [ -x fuzz/run.sh ]; then
  echo "== fuzzing"
  FUZZ_SECONDS=${FUZZ_SECONDS:-30} sh fuzz/run.sh
fi
