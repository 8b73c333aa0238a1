#!/bin/sh
# kwt-cli pack and reindex of a 1,000,000-record dBase IV table (memo, an
# .MDX of two tags, every tenth record marked deleted) against the same
# commands on a Paradox table of the same data (keyed on NR, memo, two
# secondary indexes on the same fields), whole processes side by side
# (hyperfine):
#   sh bench/dbase_pack_compare.sh BUILD/bin
# BUILD is a Release build with the benchmarks (kwt-cli and
# kwt_bench_make_pack_tables). KWT_BENCH_RECORDS sets the number of records
# (default 1000000). The tables are made once and copied afresh (and
# written to disk) before every run. The figures to watch: dBase / Paradox.
set -eu
bin=$1
n=${KWT_BENCH_RECORDS:-1000000}
base=${TMPDIR:-/tmp}/kwt-dbase-pack-$n
if [ ! -f "$base/ready" ]; then
  rm -rf "$base"
  mkdir -p "$base/orig"
  /usr/bin/time -f "Tabellen geschrieben: %e s" "$bin/kwt_bench_make_pack_tables" "$base/orig/T.DBF" "$base/orig/P.DB" "$n"
  touch "$base/ready"
fi
ls -l "$base/orig"
fresh="rm -rf $base/work && cp -r $base/orig $base/work && sync"
hyperfine --runs "${RUNS:-5}" --warmup 1 --export-json "$base/pack.json" --prepare "$fresh" \
  -n pack-paradox "$bin/kwt-cli pack $base/work/P.DB" \
  -n pack-dbase "$bin/kwt-cli pack $base/work/T.DBF"
hyperfine --runs "${RUNS:-5}" --warmup 1 --export-json "$base/reindex.json" --prepare "$fresh" \
  -n reindex-paradox "$bin/kwt-cli reindex $base/work/P.DB" \
  -n reindex-dbase "$bin/kwt-cli reindex $base/work/T.DBF"
python3 - "$base/pack.json" "$base/reindex.json" <<'PY'
import json, sys
for f in sys.argv[1:]:
    r = {x["command"]: x["mean"] for x in json.load(open(f))["results"]}
    verb = next(iter(r)).split("-")[0]
    print("%s dBase / Paradox: %.2f" % (verb, r[verb + "-dbase"] / r[verb + "-paradox"]))
PY
