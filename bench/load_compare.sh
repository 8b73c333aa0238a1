#!/bin/sh
# kwt-cli load of many CSV rows with two builds side by side (hyperfine):
#   sh bench/load_compare.sh OLD/bin/kwt-cli NEW/bin/kwt-cli
# KWT_BENCH_RECORDS sets the number of rows (default 1000000); the rows go
# into a fresh keyed table with a secondary index and into an unkeyed one.
set -eu
old=$1
new=$2
n=${KWT_BENCH_RECORDS:-1000000}
dir=$(mktemp -d /tmp/kwt-load-compare-XXXXXX)
trap 'rm -rf "$dir"' EXIT
awk -v n="$n" 'BEGIN { print "Nr,Name,Ort,Betrag"; for (i = 1; i <= n; i++) printf "%d,Name %d,Ort %d,%d.%02d\n", i, i, i % 977, i % 10000, i % 100 }' > "$dir/rows.csv"
for kind in keyed unkeyed; do
  if [ "$kind" = keyed ]; then schema="*Nr:I, Name:A30, Ort:A20, Betrag:\$"; else schema="Nr:I, Name:A30, Ort:A20, Betrag:\$"; fi
  hyperfine --runs "${RUNS:-3}" \
    --prepare "rm -f $dir/T.*; $new create $dir/T.DB '$schema'" \
    -n "old $kind" "$old load $dir/T.DB < $dir/rows.csv" \
    -n "new $kind" "$new load $dir/T.DB < $dir/rows.csv"
done
