#!/usr/bin/env bash
# The Windows installer under wine: a silent install puts the program into Program Files, writes
# ServiceDirectory, registers the service and starts it; the service stops and starts again
# through the service control manager; a silent uninstall stops and deletes the service, removes
# the program, the uninstaller and the keys, and keeps the operator's configuration file. Every
# wait is bounded.
#   check-installer.sh <VelmoraConnectorSetup.exe>
set -euo pipefail
setup="$1"
root="$(cd "$(dirname "$0")/../../.." && pwd)"
prefix="${WINEPREFIX:-$root/build-windows/wineprefix}"
service=VelmoraRPro9Connector
key='HKLM\SOFTWARE\QeltSoftware\Velmora\VelmoraRPro9Connector'
uninstall_key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\VelmoraRPro9Connector'
folder="$prefix/drive_c/Program Files/Velmora Connector"

run() { timeout 120 bash "$root/scripts/wine-run" "$@" 2>/dev/null | tr -d '\r'; }
fail() {
  echo "check-installer: $*" >&2
  exit 1
}
state() { run sc query "$service" | awk '/STATE/{print $4}'; }
# Waits up to 120 s for the service's state (NONE: the service is gone).
wait_state() {
  local deadline=$((SECONDS + 120)) now
  while :; do
    now="$(state || true)"
    [ "${now:-NONE}" = "$1" ] && return 0
    [ $SECONDS -ge $deadline ] && fail "service $service is ${now:-gone}, not $1"
    sleep 1
  done
}

# A run that failed half-way leaves an installation behind: remove it first.
if [ -f "$folder/Uninstall.exe" ]; then
  run "C:\\Program Files\\Velmora Connector\\Uninstall.exe" /S || true
  wait_state NONE
fi
rm -rf "$folder"

timeout 300 bash "$root/scripts/wine-run" "$setup" /S || fail "the silent install failed (exit status $?)"
for f in VelmoraSyncService.exe Uninstall.exe; do
  [ -f "$folder/$f" ] || fail "no $f in $folder"
done
run reg query "$key" /v ServiceDirectory | grep -qF 'C:\Program Files\Velmora Connector\' ||
  fail "no ServiceDirectory under $key: $(run reg query "$key")"
run reg query "$uninstall_key" /v UninstallString | grep -qF 'Uninstall.exe' || fail "no uninstall entry"
# The service's entry as the Services console shows it.
services_key="HKLM\\SYSTEM\\CurrentControlSet\\Services\\$service"
run reg query "$services_key" /v DisplayName | grep -qF 'Velmora Service for Retail Pro 9' || fail "no display name"
run reg query "$services_key" /v Description | grep -qF 'Velmora connector service for Retail Pro 9.' ||
  fail "no description: $(run reg query "$services_key")"
run reg query "$services_key" /v ImagePath | grep -qF '"C:\Program Files\Velmora Connector\VelmoraSyncService.exe"' ||
  fail "the service's command line is not the quoted program: $(run reg query "$services_key" /v ImagePath)"
wait_state RUNNING

# Stopped and started again through the service control manager, the way an operator does.
run sc stop "$service" >/dev/null || fail "sc stop $service failed"
wait_state STOPPED
run sc query "$service" | grep -qE 'WIN32_EXIT_CODE *: *0 ' || fail "the stop ended with an error: $(run sc query "$service")"
grep -aq "service shutting down" "$folder/logs/"*.log || fail "the service's log does not show its stop"
run sc start "$service" >/dev/null || fail "sc start $service failed"
wait_state RUNNING

# What the operator wrote stays after the uninstall.
run "C:\\Program Files\\Velmora Connector\\VelmoraSyncService.exe" -set=dbhostname=oracle-test >/dev/null ||
  fail "-set in the installed program failed"
[ -f "$folder/VelmoraRPro9.cfg" ] || fail "-set wrote no configuration file"
written="$(sha256sum <"$folder/VelmoraRPro9.cfg")"

run "C:\\Program Files\\Velmora Connector\\Uninstall.exe" /S || fail "the silent uninstall failed"
# The uninstaller runs on from a copy of itself: wait for its work to show.
wait_state NONE
deadline=$((SECONDS + 60))
while [ -f "$folder/VelmoraSyncService.exe" ] || [ -f "$folder/Uninstall.exe" ]; do
  [ $SECONDS -ge $deadline ] && fail "the program is still in $folder: $(ls "$folder")"
  sleep 1
done
if run reg query "$key" >/dev/null; then fail "$key is still there"; fi
if run reg query "$uninstall_key" >/dev/null; then fail "the uninstall entry is still there"; fi
if run reg query "$services_key" >/dev/null; then fail "$services_key is still there"; fi
[ -f "$folder/VelmoraRPro9.cfg" ] && [ "$(sha256sum <"$folder/VelmoraRPro9.cfg")" = "$written" ] ||
  fail "the configuration file was not kept"
echo "check-installer: installed, started, uninstalled; the configuration file kept"
