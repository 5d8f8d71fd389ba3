#!/usr/bin/env bash
# The Windows program under wine, "-once" on the sample database read through ODBC (wine's ODBC ->
# the host's unixODBC -> the SQLite ODBC driver with the Oracle extension), delivers to the local
# stand-in exactly the records the Linux program delivers from the same database.
# Usage: once-under-wine.sh HOST_BUILD_DIR WINDOWS_EXE
set -euo pipefail
host="$1"
exe="$2"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
sample="$host/tools/rpro-sample/rpro-sample"
devserver="$host/tools/velmora-devserver/velmora-devserver"
linux_exe="$host/src/service/VelmoraSyncService"
ext="$host/src/rpro/sqlite-ext/libvelmora_oracle.so"
for f in "$sample" "$devserver" "$linux_exe" "$ext"; do
  [ -e "$f" ] || { echo "once-under-wine: $f is missing (build the Linux tree $host)" >&2; exit 1; }
done
if ! odbcinst -q -d 2>/dev/null | grep -qx '\[SQLite3\]'; then
  echo "once-under-wine: the SQLite3 ODBC driver is not registered (scripts/install-deps)" >&2
  exit 1
fi

work="$(mktemp -d /tmp/velmora-wine-once.XXXXXX)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Both programs convert the same stored dates: one zone for both.
export TZ=UTC
key="wine-once-key"

"$sample" --out "$work/sample.db" --scale 1 >/dev/null
printf '[velmora-sample]\nDriver=SQLite3\nDatabase=%s\nLoadExt=%s\n' "$work/sample.db" "$ext" >"$work/odbc.ini"
export ODBCINI="$work/odbc.ini"

# Starts the stand-in on a free port with store $1; sets $url. Its request log goes to a file.
start_server() {
  "$devserver" --db "$1" --key "$key" --port 0 >"$1.log" 2>&1 &
  server_pid=$!
  local first="" tries=0
  while [ $tries -lt 300 ]; do
    first="$(head -n 1 "$1.log")"
    case "$first" in "listening on "*) break ;; esac
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
    tries=$((tries + 1))
  done
  case "$first" in
    "listening on "*) url="http://${first#listening on }/graphql" ;;
    *) echo "once-under-wine: the stand-in did not start: $(cat "$1.log")" >&2; exit 1 ;;
  esac
}
stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# The stored records of a stand-in's store, one "table|id|json" line each, in a fixed order.
dump_store() {
  local table
  for table in $(sqlite3 "$1" "select name from sqlite_master where type = 'table' order by name"); do
    sqlite3 -separator '|' "$1" "select '$table', id, json from \"$table\" order by id"
  done
}

# run_once NAME PROGRAM... : configures base folder $work/NAME through the program, then "-once".
run_once() {
  local name="$1" base="$2"
  shift 2
  mkdir -p "$work/$name"
  "$@" "-basedir=$base" -set=dbconnectdelay=0 "-set=velmora_api_key=$key" "-set=velmora_endpoint=$url" \
    "${settings[@]}" >"$work/$name.set.out" 2>&1 || { cat "$work/$name.set.out" >&2; return 1; }
  if ! timeout 300 "$@" "-basedir=$base" -once >"$work/$name.out" 2>&1; then
    echo "once-under-wine: $name -once failed:" >&2
    cat "$work/$name.out" >&2
    cat "$work/$name"/Logs/*.log >&2 2>/dev/null || true
    return 1
  fi
}

start_server "$work/linux-store.db"
settings=(-set=dbprovider=SQLite "-set=dbfile=$work/sample.db")
run_once linux "$work/linux/" "$linux_exe"
stop_server

start_server "$work/windows-store.db"
# The Windows program sees the host's folders under drive Z:.
winbase="Z:$(printf '%s' "$work/windows/" | tr '/' '\\')"
settings=(-set=dbprovider=ODBC -set=dbhostname=velmora-sample)
run_once windows "$winbase" bash "$root/scripts/wine-run" "$exe"
stop_server

# The Windows program read the database through ODBC, not some other way.
if ! grep -rqs 'Using the ODBC data source "velmora-sample"' "$work/windows/"; then
  echo "once-under-wine: the Windows program's log does not show the ODBC data source" >&2
  exit 1
fi

dump_store "$work/linux-store.db" >"$work/linux.records"
dump_store "$work/windows-store.db" >"$work/windows.records"
count=$(wc -l <"$work/linux.records")
if [ "$count" -eq 0 ]; then
  echo "once-under-wine: the Linux run delivered nothing" >&2
  exit 1
fi
if ! cmp -s "$work/linux.records" "$work/windows.records"; then
  echo "once-under-wine: the Windows program delivered other records than the Linux program:" >&2
  diff "$work/linux.records" "$work/windows.records" | head -40 >&2
  exit 1
fi
echo "once-under-wine: both delivered the same $count records"
