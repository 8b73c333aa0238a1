#!/bin/sh
# kwt-cli repair of a healthy table against kwt-cli pack of it, whole
# processes side by side (hyperfine):
#   sh bench/repair_compare.sh BUILD/bin
# BUILD is a Release build with the benchmarks (it holds kwt-cli,
# libtutil32.so and kwt_bench_make_repair_table). KWT_BENCH_RECORDS sets the
# number of records (default 1000000): a keyed table with memos and one
# secondary index (bench/make_repair_table.cpp), made once and copied
# afresh (and written to disk) before every run. The repair verifies the table, backs the family
# up, salvages the records and rebuilds the table and its indexes; the pack
# rewrites the records and the indexes. The figure to watch: repair / pack.
set -eu
bin=$1
n=${KWT_BENCH_RECORDS:-1000000}
base=${TMPDIR:-/tmp}/kwt-repair-compare-$n
if [ ! -f "$base/ready" ]; then
  rm -rf "$base"
  mkdir -p "$base/orig"
  "$bin/kwt_bench_make_repair_table" "$base/orig/T.DB" "$n"
  touch "$base/ready"
fi
ls -l "$base/orig"
hyperfine --runs "${RUNS:-5}" --warmup 1 --export-json "$base/result.json" \
  --prepare "rm -rf $base/work && cp -r $base/orig $base/work && sync" \
  -n pack "$bin/kwt-cli pack $base/work/T.DB" \
  -n repair "$bin/kwt-cli repair $base/work/T.DB"
python3 - "$base/result.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print("repair / pack: %.2f" % (r["repair"] / r["pack"]))
PY
