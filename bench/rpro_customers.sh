#!/usr/bin/env bash
# The customer statement over a sample database of 1,000,000 customers: rpro_bench against the
# sqlite3 tool running the same query into /dev/null; wall time and peak memory of both.
#   bench/rpro_customers.sh BUILD_DIR [SCALE]     (SCALE 500 = 1,000,000 customers)
set -euo pipefail
build=${1:?usage: rpro_customers.sh BUILD_DIR [SCALE]}
scale=${2:-500}
db="$build/bench/rpro_customers_$scale.db"
[ -f "$db" ] || "$build/tools/rpro-sample/rpro-sample" --out "$db" --scale "$scale"
sql=$("$build/bench/rpro_bench" --sql)

measure() {  # label, command...
  local label=$1; shift
  local out
  out=$( { /usr/bin/time -v "$@" >/dev/null; } 2>&1 )
  printf '%-10s wall %s  peak %s kB\n' "$label" \
    "$(grep 'Elapsed (wall clock)' <<<"$out" | awk '{print $NF}')" \
    "$(grep 'Maximum resident set size' <<<"$out" | awk '{print $NF}')"
}

for run in 1 2 3; do
  "$build/bench/rpro_bench" "$db"
  measure rpro_bench "$build/bench/rpro_bench" "$db"
  measure sqlite3 sqlite3 -readonly "$db" "$sql"
done
