#!/bin/bash
# Builds the Debian packages from the build tree and checks their contents and dependencies.
# Usage: check-deb.sh BUILD_DIR
set -u
build=$1
out=$(mktemp -d /tmp/velmora-deb.XXXXXX)
trap 'rm -rf "$out"' EXIT
fail=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

if ! (cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1); then
  cat "$out/cpack.log"
  echo "FAILED: cpack"
  exit 1
fi
service=$(ls "$out"/velmora-sync-service_*.deb 2>/dev/null | head -n1)
configurator=$(ls "$out"/velmora-configurator_*.deb 2>/dev/null | head -n1)
[ -n "$service" ] || { echo "FAILED: no velmora-sync-service package"; ls "$out"; exit 1; }

contents=$(dpkg-deb -c "$service")
for f in ./usr/bin/VelmoraSyncService ./usr/lib/systemd/system/VelmoraRPro9Connector.service ./etc/default/velmora; do
  check "service package holds $f" grep -qF " $f" <<<"$contents"
done
check "the service package holds no configurator" bash -c '! grep -q VelmoraConfigurator <<<"$0"' "$contents"

depends=$(dpkg-deb -f "$service" Depends)
echo "service Depends: $depends"
for lib in libcurl libsqlite3 libodbc adduser; do
  check "service depends on $lib" grep -q "$lib" <<<"$depends"
done
for tool in libqt6 libgtest libbenchmark cmake ninja dpkg-dev fakeroot; do
  check "service does not depend on $tool" bash -c '! grep -q "$1" <<<"$0"' "$depends" "$tool"
done

ctrl="$out/control"
mkdir -p "$ctrl"
dpkg-deb -e "$service" "$ctrl"
check "postinst creates the velmora user" grep -q "adduser --system" "$ctrl/postinst"
check "postinst makes the base folder" grep -q "/var/lib/velmora" "$ctrl/postinst"
check "/etc/default/velmora is a conffile" grep -qx "/etc/default/velmora" "$ctrl/conffiles"

unit=$(dpkg-deb --fsys-tarfile "$service" | tar -xO ./usr/lib/systemd/system/VelmoraRPro9Connector.service)
for line in "Type=notify" "User=velmora" "ReadWritePaths=/var/lib/velmora/" "ProtectSystem=strict" \
            "ExecStart=/usr/bin/VelmoraSyncService \"-basedir=/var/lib/velmora/\"" \
            "EnvironmentFile=-/etc/default/velmora" "LoadCredential=velmora_api_key"; do
  check "packaged unit has $line" grep -qxF "$line" <<<"$unit"
done

# systemd reads the packaged unit without a remark. It checks that the program exists, so the copy
# it reads points at the program as unpacked here; nothing else differs.
if command -v systemd-analyze >/dev/null 2>&1; then
  root="$out/root"
  mkdir -p "$root" "$out/verify"
  dpkg-deb -x "$service" "$root"
  sed "s#/usr/bin/VelmoraSyncService#$root/usr/bin/VelmoraSyncService#" <<<"$unit" >"$out/verify/VelmoraRPro9Connector.service"
  if systemd-analyze verify "$out/verify/VelmoraRPro9Connector.service" >"$out/verify.log" 2>&1 &&
     ! grep -q VelmoraRPro9Connector "$out/verify.log"; then
    echo "ok: systemd-analyze verify accepts the packaged unit"
  else
    cat "$out/verify.log"
    echo "FAILED: systemd-analyze verify of the packaged unit"
    fail=1
  fi
else
  echo "skipped: systemd-analyze is not installed"
fi

if [ -n "$configurator" ]; then
  check "configurator package holds its program" grep -qF " ./usr/bin/VelmoraConfigurator" <<<"$(dpkg-deb -c "$configurator")"
  cdepends=$(dpkg-deb -f "$configurator" Depends)
  echo "configurator Depends: $cdepends"
  check "configurator depends on Qt widgets" grep -q "libqt6widgets6" <<<"$cdepends"
  check "configurator depends on libcurl (opened at run time)" grep -q "libcurl4" <<<"$cdepends"
fi
exit $fail
