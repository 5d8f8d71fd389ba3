#!/usr/bin/env bash
# A whole dry-run cycle (every pass, -once) over a sample database, clean and with about 1% hostile
# rows: impossible dates and Latin-1 names of customers, prices the API cannot hold, order lines
# whose quantity is no number. Wall time and peak memory of each run, and the ratio of the best
# runs.
#   bench/hostile_bench.sh BUILD_DIR [SCALE] [RUNS]     (SCALE 10 = 20,000 customers)
set -euo pipefail
build=$(cd "${1:?usage: hostile_bench.sh BUILD_DIR [SCALE] [RUNS]}" && pwd)
scale=${2:-10}
runs=${3:-5}
. "$(dirname "$0")/common.sh"
clean=$(sample_db "$build" "$scale")
work="$build/bench/hostile_bench_out"
rm -rf "$work"; mkdir -p "$work"
hostile="$work/hostile.db"
cp "$clean" "$hostile"
sqlite3 "$hostile" "
  update customer set modified_date = '2024-02-30 10:00:00' where abs(cust_sid) % 200 = 0;
  update customer set last_name = cast(x'4dfc6c6c6572' as text) where abs(cust_sid) % 200 = 1;
  update invn_sbs_price set price = 5e14 where abs(item_sid) % 100 = 0;
  update invc_item set qty = 'lots' where qty > 0 and abs(invc_sid) % 100 = 0 and item_pos = 1;"

service="$build/src/service/VelmoraSyncService"
for kind in clean hostile; do
  db=$clean; [ "$kind" = hostile ] && db=$hostile
  base="$work/$kind/"
  "$service" "-basedir=$base" -set=dbprovider=SQLite "-set=dbfile=$db" -set=velmora_dry_run=1 \
    "-set=velmora_dry_run_path=${base}dry/" >/dev/null
  : >"$work/$kind.times"
done
# Clean and hostile take turns, so a change of the machine's load falls on both.
for run in $(seq "$runs"); do
  for kind in clean hostile; do
    base="$work/$kind/"
    rm -rf "${base}dry" "${base}deadletter" "${base}logs" "${base}Logs"
    out=$( { /usr/bin/time -f '%e %M' "$service" "-basedir=$base" -once >/dev/null; } 2>&1 | tail -n 1)
    echo "$out" >>"$work/$kind.times"
    printf '%-8s run %d  wall %s s  peak %s kB\n' "$kind" "$run" ${out}
  done
done
held=$(cat "$work/hostile/deadletter/"*.jsonl | wc -l)
files=$(ls "$work/hostile/dry" | wc -l)
echo "hostile: $held rows held, $files dry-run files"
best() { cut -d' ' -f1 "$work/$1.times" | sort -n | head -n 1; }
median() { cut -d' ' -f1 "$work/$1.times" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v h="$1" -v c="$2" 'BEGIN { printf "%.3f", h / c }'; }
echo "best clean $(best clean) s, best hostile $(best hostile) s, ratio $(ratio "$(best hostile)" "$(best clean)")"
echo "median clean $(median clean) s, median hostile $(median hostile) s, ratio $(ratio "$(median hostile)" "$(median clean)")"
