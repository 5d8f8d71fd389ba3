# Shared by the benchmark scripts; source it after `set -euo pipefail`.

# sample_db BUILD_DIR SCALE: the path of the sample database of that scale, made on first use.
sample_db() {
  local db="$1/bench/rpro_customers_$2.db"
  if [ ! -f "$db" ]; then
    "$1/tools/rpro-sample/rpro-sample" --out "$db" --scale "$2" >&2 || return
  fi
  echo "$db"
}

# measure LABEL COMMAND...: wall time, CPU time (user + system) and peak memory of the command,
# its output dropped. On a busy machine the CPU time is the steadier figure.
measure() {
  local label=$1; shift
  local out
  out=$( { /usr/bin/time -v "$@" >/dev/null; } 2>&1 )
  printf '%-10s wall %s  cpu %.2f s  peak %s kB\n' "$label" \
    "$(grep 'Elapsed (wall clock)' <<<"$out" | awk '{print $NF}')" \
    "$(awk -F': ' '/User time|System time/ {t += $2} END {print t}' <<<"$out")" \
    "$(grep 'Maximum resident set size' <<<"$out" | awk '{print $NF}')"
}
