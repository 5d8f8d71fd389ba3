#!/usr/bin/env bash
# A whole dry-run cycle (all six passes) of the service program over a sample database, against
# the floor: the sqlite3 tool, with the Oracle pieces loaded as an extension, writing the rows of
# the very statements that cycle sent (taken from its trace log) as JSON into one file. Wall time
# and peak memory of both, three runs side by side.
#   bench/cycle_bench.sh BUILD_DIR [SCALE]     (SCALE 100 = 200,000 customers, 300,000 receipts)
set -euo pipefail
build=$(realpath "${1:?usage: cycle_bench.sh BUILD_DIR [SCALE]}")
scale=${2:-100}
. "$(dirname "$0")/common.sh"
db=$(sample_db "$build" "$scale")
work="$build/bench/cycle_bench_out"
ext="$build/src/rpro/sqlite-ext/libvelmora_oracle.so"
service="$build/src/service/VelmoraSyncService"
rm -rf "$work"
mkdir -p "$work"
export VELMORA_REGISTRY_FILE="$work/registry"
export VELMORA_TEST_STARTUP_SETTLE_MS=0

# configure BASE LOGLEVEL: a base folder whose cycle is a dry run of every pass over the sample.
configure() {
  "$service" -basedir="$1/" -set=dbprovider=SQLite -set=dbfile="$db" -set=dbconnectdelay=0 \
    -set=velmora_dry_run=1 -set=velmora_dry_run_path="$1/dry" -set=loglevel="$2" >/dev/null
}

# The statements: one traced cycle (not timed), each "SQL: " line in the SQLite form.
configure "$work/trace" 9
"$service" -basedir="$work/trace/" -once >/dev/null
grep -h ' | SQL: ' "$work"/trace/logs/*.log | sed 's/^.* | SQL: //' |
  "$build/bench/rpro_bench" --sqlite-form >"$work/statements.sql"
echo "$(grep -c ';$' "$work/statements.sql") statements; sample scale $scale; load $(cut -d' ' -f1-3 /proc/loadavg)"

configure "$work/base" 0
for run in 1 2 3; do
  rm -rf "$work/base/dry" "$work/base/logs"
  # Dry runs keep their watermarks, so every run is the same first full load.
  measure cycle "$service" -basedir="$work/base/" -once
  echo "  $(ls "$work/base/dry" | wc -l) files, $(du -sh "$work/base/dry" | cut -f1)"
  # Not read-only: the extension builds its dictionary views in an attached memory schema.
  measure sqlite3 sqlite3 -json -cmd ".load $ext" -cmd ".output $work/floor.json" "$db" \
    ".read $work/statements.sql"
done
