#!/bin/sh
# Reading a 1,000,000-record dBase IV table (a memo field, an .MDX of two
# tags) by our engine and by python3-dbfread, whole processes side by side
# (hyperfine). Both read every record and every field, memos included.
#
#   sh bench/dbase_read.sh [BUILD] [RECORDS]   default: build-bench 1000000
#
# The table is made once in $KWT_BENCH_DIR (default /tmp/kwt-bench-dbase).
set -eu
build="${1:-build-bench}"
records="${2:-1000000}"
dir="${KWT_BENCH_DIR:-/tmp/kwt-bench-dbase}"
mkdir -p "$dir"
table="$dir/BENCH$records.DBF"
if [ ! -f "$table" ]; then
  /usr/bin/time -f "Tabelle geschrieben: %e s" "$build/bin/kwt_dbase_read" make "$table" "$records"
fi
ls -l "$dir"
hyperfine --warmup 1 --runs "${RUNS:-3}" \
  -n kwt "$build/bin/kwt_dbase_read read $table" \
  -n dbfread "/usr/bin/python3 -c \"import dbfread,sys; n=sum(1 for r in dbfread.DBF(sys.argv[1], encoding='cp1252')); print(n)\" $table"
