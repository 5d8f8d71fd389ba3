#!/usr/bin/env bash
# The customer statement over a sample database of 1,000,000 customers: rpro_bench against the
# sqlite3 tool running the same query into /dev/null; wall time and peak memory of both.
#   bench/rpro_customers.sh BUILD_DIR [SCALE]     (SCALE 500 = 1,000,000 customers)
set -euo pipefail
build=${1:?usage: rpro_customers.sh BUILD_DIR [SCALE]}
scale=${2:-500}
. "$(dirname "$0")/common.sh"
db=$(sample_db "$build" "$scale")
sql=$("$build/bench/rpro_bench" --sql)

for run in 1 2 3; do
  "$build/bench/rpro_bench" "$db"
  measure rpro_bench "$build/bench/rpro_bench" "$db"
  measure sqlite3 sqlite3 -readonly "$db" "$sql"
done
