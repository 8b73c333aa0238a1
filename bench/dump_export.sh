#!/bin/sh
# Whole processes side by side (hyperfine), on a table of KWT_BENCH_RECORDS
# records (default 1,000,000; keyed, eight fields of the common types):
#   1. kwt-cli dump against kwt_pxlib_dump (pxlib reading the same table and
#      writing the same CSV),
#   2. kwt-cli export --sqlite against sqlite3 importing the same rows from
#      a CSV file into the same typed table (the schema the export makes).
#
#   sh bench/dump_export.sh [BUILD_DIR]
#
# BUILD_DIR is a Release build with the benchmarks (default build-bench:
# cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release). The table
# is made once in BENCH_DIR (default BUILD_DIR/bench-tables) and kept.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build-bench}" && pwd)
records=${KWT_BENCH_RECORDS:-1000000}
dir=${BENCH_DIR:-$build/bench-tables}
cli=$build/bin/kwt-cli
pxdump=$build/bin/kwt_pxlib_dump
runs=${RUNS:-5}
for p in "$cli" "$pxdump"; do [ -x "$p" ] || { echo "missing $p (build it in $build)" >&2; exit 1; }; done
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$dir"
table=$dir/bench$records.db
if [ ! -f "$table" ]; then
  echo "== making $table"
  rm -f "$dir"/bench"$records".*
  "$cli" create "$table" "*Nr:I, Name:A30, Wert:N, Datum:D, Betrag:$, Menge:S, Zeit:T, Ja:L"
  awk -v n="$records" 'BEGIN {
    print "Nr,Name,Wert,Datum,Betrag,Menge,Zeit,Ja";
    for (i = 1; i <= n; i++)
      printf "%d,Kunde %d Müller,%.6f,%04d-%02d-%02d,%.2f,%d,%02d:%02d:%02d,%s\n", i, i, i * 1.37 / 7,
        1990 + i % 30, 1 + i % 12, 1 + i % 28, (i % 100000) / 7.0, i % 30000 - 15000,
        i % 24, i % 60, (i * 7) % 60, (i % 3 ? "true" : "false") }' > "$dir/load.csv"
  "$cli" load "$table" < "$dir/load.csv"
  rm -f "$dir/load.csv"
fi

echo "== dump"
hyperfine -N --warmup 1 --runs "$runs" --export-markdown "$dir/dump.md" \
  -n "kwt-cli dump" "sh -c '\"$cli\" dump \"$table\" >/dev/null'" \
  -n "pxlib dump" "sh -c '\"$pxdump\" \"$table\" >/dev/null'"

echo "== export to SQLite"
"$cli" dump "$table" > "$dir/rows.csv"
rm -f "$dir/schema.sqlite"
"$cli" export --sqlite "$dir/schema.sqlite" "$table"
sqlite3 "$dir/schema.sqlite" .schema > "$dir/schema.sql"
rm -f "$dir/schema.sqlite"
name=$(basename "$table" .db)
hyperfine -N --warmup 1 --runs "$runs" --export-markdown "$dir/export.md" \
  --prepare "rm -f \"$dir/out.sqlite\" \"$dir/import.sqlite\"" \
  -n "kwt-cli export --sqlite" "\"$cli\" export --sqlite \"$dir/out.sqlite\" \"$table\"" \
  -n "sqlite3 .import" "sh -c 'sqlite3 \"$dir/import.sqlite\" < \"$dir/schema.sql\" && sqlite3 \"$dir/import.sqlite\" \".import --csv --skip 1 \\\"$dir/rows.csv\\\" $name\"'"
cat "$dir/dump.md" "$dir/export.md"
