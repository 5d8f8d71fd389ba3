#!/usr/bin/env bash
# Start-up cost of the service as installed (both programs side by side, the configuration in
# their folder): `-show`, and `-once` with nothing to do because a first live cycle has already
# brought every watermark up to date. Timed with hyperfine.
#   bench/startup.sh BUILD_DIR [OTHER_BUILD_DIR]
# With OTHER_BUILD_DIR its programs run the same commands in the same run, for a side-by-side
# comparison (for instance a build of an earlier commit). `curl --version` runs too: the cost of
# loading libcurl and the libraries it pulls in, which every start of the service pays.
set -euo pipefail
build=$(realpath "${1:?usage: startup.sh BUILD_DIR [OTHER_BUILD_DIR]}")
other=${2:+$(realpath "$2")}
work="$build/bench/startup"
rm -rf "$work"
mkdir -p "$work"
key="bench-key-$RANDOM$RANDOM"
# No registry file: the service keeps its own folder.
export VELMORA_REGISTRY_FILE="$work/registry"

"$build/tools/rpro-sample/rpro-sample" --out "$work/rpro9.db" --scale 1 >/dev/null

devserver_pid=""
cleanup() {
  if [ -n "$devserver_pid" ]; then
    kill "$devserver_pid" 2>/dev/null || true
    wait "$devserver_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
"$build/tools/velmora-devserver/velmora-devserver" --db :memory: --key "$key" >"$work/devserver.out" 2>&1 &
devserver_pid=$!
port=""
for _ in $(seq 100); do
  if [[ $(head -n 1 "$work/devserver.out" 2>/dev/null) =~ ^listening\ on\ 127\.0\.0\.1:([0-9]+)$ ]]; then
    port=${BASH_REMATCH[1]}
    break
  fi
  sleep 0.1
done
[ -n "$port" ] || { echo "velmora-devserver did not report its port" >&2; exit 1; }

# install LABEL BUILD: both programs in one folder with a configuration whose watermarks are current.
install() {
  local dir="$work/$1"
  mkdir -p "$dir"
  cp "$2/src/service/VelmoraSyncService" "$2/src/configurator/VelmoraConfigurator" "$dir/"
  "$dir/VelmoraSyncService" -set=dbprovider=SQLite -set=dbfile="$work/rpro9.db" -set=dbconnectdelay=0 \
    -set=velmora_endpoint="http://127.0.0.1:$port/graphql" -set=velmora_api_key="$key" >/dev/null
  "$dir/VelmoraSyncService" -once >/dev/null || { echo "$1: the first cycle failed" >&2; exit 1; }
}

install this "$build"
commands=(-n "show" "$work/this/VelmoraSyncService -show" -n "once" "$work/this/VelmoraSyncService -once")
if [ -n "$other" ]; then
  install other "$other"
  commands+=(-n "show (other)" "$work/other/VelmoraSyncService -show"
    -n "once (other)" "$work/other/VelmoraSyncService -once")
fi
# Reference: a program that only loads libcurl and its libraries, as the service does, and exits.
if command -v curl >/dev/null; then
  commands+=(-n "curl --version (loading libcurl)" "curl --version")
fi
hyperfine -N --warmup 3 --min-runs 10 "${commands[@]}"
