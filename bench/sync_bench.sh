#!/usr/bin/env bash
# A dry-run cycle of the customers pass over a sample database of 200,000 customers, against the
# floor: the sqlite3 tool writing the same customer statement's rows as JSON into a file. Wall
# time and peak memory of both, and of the count of the statement's rows that a first full load
# runs first.
#   bench/sync_bench.sh BUILD_DIR [SCALE]     (SCALE 100 = 200,000 customers)
set -euo pipefail
build=${1:?usage: sync_bench.sh BUILD_DIR [SCALE]}
scale=${2:-100}
. "$(dirname "$0")/common.sh"
db=$(sample_db "$build" "$scale")
work="$build/bench/sync_bench_out"
sql=$("$build/bench/rpro_bench" --sql)

for run in 1 2 3; do
  rm -rf "$work"; mkdir -p "$work"
  measure sync_bench "$build/bench/sync_bench" "$db" "$work"
  echo "  $(ls "$work/dry" | wc -l) files, $(du -sh "$work/dry" | cut -f1)"
  measure sqlite3 sqlite3 -readonly -json -cmd ".output $work/floor.json" "$db" "$sql"
  # A first full load counts the statement's rows before reading them: that count alone.
  measure count sqlite3 -readonly "$db" "select count(*) from ( ${sql%;} ) q"
done
