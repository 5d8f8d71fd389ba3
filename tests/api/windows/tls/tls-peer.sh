#!/usr/bin/env bash
# Runs the Windows TLS test (under wine) against the host's openssl s_server with a certificate
# for 127.0.0.1 that signs itself. s_server writes what it receives to a file the test reads.
# Usage: tls-peer.sh TEST_EXE
set -euo pipefail
exe="$1"
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
work="$(mktemp -d)"
peer=""
cleanup() {
  if [ -n "$peer" ]; then kill "$peer" 2>/dev/null || true; wait "$peer" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
# A free port: the first of a few that s_server manages to take. It says ACCEPT once it listens.
for port in $(shuf -i 20000-60000 -n 20); do
  openssl s_server -accept "127.0.0.1:$port" -cert "$work/cert.pem" -key "$work/key.pem" \
    >"$work/received.txt" 2>"$work/server.err" </dev/null &
  peer=$!
  for _ in $(seq 100); do
    if grep -q ACCEPT "$work/received.txt" || ! kill -0 "$peer" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if grep -q ACCEPT "$work/received.txt"; then break; fi
  kill "$peer" 2>/dev/null || true
  wait "$peer" 2>/dev/null || true
  peer=""
done
if [ -z "$peer" ]; then
  echo "tls-peer: openssl s_server did not start: $(cat "$work/server.err")" >&2
  exit 1
fi
VELMORA_TLS_PEER_PORT="$port" VELMORA_TLS_PEER_RECEIVED="Z:${work//\//\\}\\received.txt" \
  bash "$root/scripts/wine-run" "$exe"
