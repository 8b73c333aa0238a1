#!/bin/sh
# Builds the libFuzzer targets and runs each for a bounded time.
#
#   sh fuzz/run.sh [target ...]     default: fuzz_table fuzz_blob fuzz_index fuzz_filter fuzz_dbase
#
# Environment:
#   FUZZ_SECONDS    time per target (default 60)
#   FUZZ_BUILD_DIR  build folder (default <repo>/build-fuzz; configured with clang if new)
#   FUZZ_CORPUS     folder that keeps the growing corpus between runs
#                   (default: a temporary folder, removed afterwards)
#   FUZZ_ARTIFACTS  where crashing inputs go (default <build>/fuzz-artifacts)
#   FUZZ_SEED_MAX   largest seed in bytes (default 32768)
#   KWT_FIXTURES    real tables to take seeds from (default <repo>/../shared/fixtures/real)
#   KWT_FUZZ_SCRATCH  (set by this script) where the targets write the files they open
#
# A crashing input is replayed with `<build>/bin/<target> <file>`.
#
# Seeds are copied from the real tables into a temporary folder at every run;
# they never go into the repository. Exit status: 0 when every target ran its
# time without a crash, hang, leak or sanitizer report, 1 otherwise.
set -eu

repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
build="${FUZZ_BUILD_DIR:-$repo/build-fuzz}"
artifacts="${FUZZ_ARTIFACTS:-$build/fuzz-artifacts}"
seed_max="${FUZZ_SEED_MAX:-32768}"
fixtures="${KWT_FIXTURES:-$repo/../shared/fixtures/real}"
if [ $# -eq 0 ]; then set -- fuzz_table fuzz_blob fuzz_index fuzz_filter fuzz_dbase; fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DKWT_FUZZ=ON -DKWT_GUI=OFF -DKWT_BENCH=OFF
elif ! grep -q '^KWT_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "$build is not a fuzz build (configure it with clang and -DKWT_FUZZ=ON)" >&2
  exit 2
fi
cmake --build "$build" -j2 --target "$@"

work="$(mktemp -d "${TMPDIR:-/tmp}/kwt-fuzz-run.XXXXXX")"
# The targets write the files they open here (memory-backed when possible).
scratch_parent=/dev/shm
if [ ! -d "$scratch_parent" ] || [ ! -w "$scratch_parent" ]; then scratch_parent="$work"; fi
scratch="$(mktemp -d "$scratch_parent/kwt-fuzz-scratch.XXXXXX")"
export KWT_FUZZ_SCRATCH="$scratch"
trap 'rm -rf "$work" "$scratch"' EXIT
corpus_root="${FUZZ_CORPUS:-$work/corpus}"
mkdir -p "$artifacts" "$corpus_root"

size_of() { if [ -n "$1" ]; then stat -c %s "$1"; else echo 0; fi; }

# u32 little-endian as raw bytes (octal escapes: POSIX printf has no \x)
le32() {
  # shellcheck disable=SC2059
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"
}

# The companion of a .DB with extension $2, any letter case, or nothing.
companion() {
  c_stem="$(basename "$1")"
  find "$(dirname "$1")" -maxdepth 1 -type f -iname "${c_stem%.*}.$2" | head -n 1
}

count_files() { find "$1" -type f | wc -l | tr -d ' '; }

seed_table() {  # packed families: "KWTF" len .DB len .MB .PX
  find "$fixtures" -type f -iname '*.db' | sort | while IFS= read -r db; do
    mb="$(companion "$db" mb)"
    px="$(companion "$db" px)"
    total=$(($(size_of "$db") + $(size_of "$mb") + $(size_of "$px") + 12))
    [ "$total" -le "$seed_max" ] || continue
    {
      printf 'KWTF'
      le32 "$(size_of "$db")"
      cat "$db"
      le32 "$(size_of "$mb")"
      if [ -n "$mb" ]; then cat "$mb"; fi
      if [ -n "$px" ]; then cat "$px"; fi
    } >"$1/table-$(count_files "$1")"
  done
}

seed_blob() {  # zero explicit references, then the .MB
  find "$fixtures" -type f -iname '*.mb' | sort | while IFS= read -r f; do
    [ "$(size_of "$f")" -lt "$seed_max" ] || continue
    { printf '\000'; cat "$f"; } >"$1/blob-$(count_files "$1")"
  done
}

seed_index() {
  find "$fixtures" -type f \( -iname '*.px' -o -iname '*.x[0-9a-f][0-9a-f]' \
    -o -iname '*.y[0-9a-f][0-9a-f]' -o -iname '*.xg?' -o -iname '*.yg?' \) | sort |
    while IFS= read -r f; do
      [ "$(size_of "$f")" -le "$seed_max" ] || continue
      cp "$f" "$1/index-$(count_files "$1")"
    done
}

seed_filter() {  # filter expressions; the last one with a record's bytes after a NUL
  n=0
  while IFS= read -r expr; do
    printf '%s' "$expr" >"$1/filter-$n"
    n=$((n + 1))
  done <<'EXPRS'
Nr = 1
Name = 'Müller' or Name = 'M*'
[Straße Nr] <> 'A*' and not (Menge >= -1 and Menge < 3.5)
"Straße Nr" is not null OR Betrag > 1.5E3
Datum >= '01.01.2000' and Zeit < '12:00:00' and Stempel <> '31.12.1999 12:00:00'
Aktiv = true or Aktiv = null or Zähler <= 2
Notiz is null and Bild is not null and Roh = null
Anteil > -1.25 and Preis <= 100
((Nr = 1) or (Nr = 2)) and not not Name < 'b'
EXPRS
  printf 'Betrag > 0\000\200\000\000\001\300\000\000\000\000\000\000\000' >"$1/filter-$n"
}

seed_dbase() {  # u8 flags, len .DBF, len memo, len .MDX, then no .NDX
  find "$fixtures" -type f -iname '*.dbf' | sort | while IFS= read -r dbf; do
    memo="$(companion "$dbf" dbt)"
    mdx="$(companion "$dbf" mdx)"
    total=$(($(size_of "$dbf") + $(size_of "$memo") + $(size_of "$mdx") + 13))
    [ "$total" -le "$seed_max" ] || continue
    {
      printf '\000'
      le32 "$(size_of "$dbf")"
      cat "$dbf"
      le32 "$(size_of "$memo")"
      if [ -n "$memo" ]; then cat "$memo"; fi
      le32 "$(size_of "$mdx")"
      if [ -n "$mdx" ]; then cat "$mdx"; fi
    } >"$1/dbase-$(count_files "$1")"
  done
}

export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

status=0
for t in "$@"; do
  seeds="$work/seeds-$t"
  corpus="$corpus_root/$t"
  mkdir -p "$seeds" "$corpus"
  if [ -d "$fixtures" ]; then
    case "$t" in
      fuzz_table) seed_table "$seeds" ;;
      fuzz_blob) seed_blob "$seeds" ;;
      fuzz_index) seed_index "$seeds" ;;
      fuzz_filter) seed_filter "$seeds" ;;
      fuzz_dbase) seed_dbase "$seeds" ;;
      *) echo "unknown target $t" >&2; exit 2 ;;
    esac
  else
    echo "warning: no fixtures at $fixtures, starting $t from an empty corpus" >&2
  fi
  echo "== $t: $(count_files "$seeds") seeds, ${seconds}s"
  log="$artifacts/$t.log"
  if "$build/bin/$t" "$corpus" "$seeds" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" >"$log" 2>&1; then
    tail -n 12 "$log" | grep -E '^(stat::|Done)' || true
    echo "== $t: ok"
  else
    status=1
    grep -E 'ERROR|SUMMARY|unexpected exception|Test unit written' "$log" | head -n 20 || true
    echo "== $t: FAILED (log: $log)"
  fi
done
exit "$status"
