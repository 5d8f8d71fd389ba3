#!/usr/bin/env bash
# A live first load of the customers pass (about 300 batches of 50) by the service program against
# the local stand-in answering every request after DELAY ms, with velmora_max_in_flight 1 and 4
# (INFLIGHT_LIMITS="1 4 16" for others): the pass's time and the share of the pacing budget it
# used. The rule lets request r leave at floor((r-1)/100) * 10 s at the earliest, so 300 requests
# need at least 20 s ("budget used" = that / the pass's time). The steady rate: 100 requests per
# the time between the 101st and the 201st answer, against the rule's 100 per 10 s.
#   bench/inflight_bench.sh BUILD_DIR [DELAY_MS ...]      (default: 250 0)
set -euo pipefail
build=${1:?usage: inflight_bench.sh BUILD_DIR [DELAY_MS ...]}
shift
delays=("$@")
[ ${#delays[@]} -gt 0 ] || delays=(250 0)
limits=(${INFLIGHT_LIMITS:-1 4})
. "$(dirname "$0")/common.sh"
db=$(sample_db "$build" 14)  # 15,120 customers in the service's subsidiary
service="$build/src/service/VelmoraSyncService"
standin="$build/tools/velmora-devserver/velmora-devserver"
work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for delay in "${delays[@]}"; do
  for limit in "${limits[@]}"; do
    "$standin" --db :memory: --key bench-key --delay-ms "$delay" >"$work/standin.log" &
    pid=$!
    for _ in $(seq 100); do grep -q '^listening on' "$work/standin.log" && break; sleep 0.05; done
    port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/standin.log" | head -1)
    base="$work/base-$delay-$limit/"
    sets=(-set=dbprovider=SQLite "-set=dbfile=$db" -set=velmora_api_key=bench-key
          "-set=velmora_endpoint=http://127.0.0.1:$port/graphql" -set=velmora_batch_size=50
          -set=velmora_max_rows_per_resource=14950 "-set=velmora_max_in_flight=$limit")
    for p in locations users products variants orders refunds; do sets+=("-set=velmora_sync_$p=0"); done
    "$service" "-basedir=$base" "${sets[@]}" >/dev/null
    "$service" "-basedir=$base" -once >"$work/once.txt" || { cat "$work/once.txt"; exit 1; }
    kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
    # The stand-in logs each request as it answers it: "yyyy-mm-dd hh:nn:ss.zzz  POST /graphql ...".
    period=$(grep ' POST /graphql ' "$work/standin.log" | awk '{ split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3] }
      NR == 101 { a = s } NR == 201 { print s - a }')
    batches=$(awk '$1 == "customers" {print $3}' "$work/once.txt")
    ms=$(grep -ho 'Pass customers: .*elapsedMs=[0-9]*' "$base"logs/*.log | tail -1 | sed 's/.*elapsedMs=//')
    awk -v d="$delay" -v n="$limit" -v b="$batches" -v ms="$ms" -v p="$period" 'BEGIN {
      allowed = int((b - 1) / 100) * 10
      printf "delay %4d ms  in flight %2d  batches %4d  pass %7.2f s  allowed %3d s  budget used %5.1f %%  steady %5.1f %%\n",
        d, n, b, ms / 1000, allowed, 100 * allowed / (ms / 1000), 100 * 10 / p }'
  done
done
