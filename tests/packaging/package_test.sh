#!/usr/bin/env bash
# The Debian package, whole: built by cpack, inspected, installed into a
# scratch root (dpkg --root, maintainer scripts run against that root), its
# defaults created beside an operator's file that stays, its unit checked by
# systemd-analyze, the installed program run from the installed layout and
# stopped by SIGTERM within the unit's stop time-out, then upgraded over
# edited tables and removed, leaving /opt/set as the operator had it.
# usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$(realpath "$1") src=$(realpath "$2") version=$3
work=$(mktemp -d /tmp/zorjib-package-test.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

arch=$(dpkg --print-architecture)
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb="$work/pkg/zorjib_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "FAIL: no $deb"; ls "$work/pkg"; exit 1; }

# ---- what the package says and holds
info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
check "architecture $arch" test "$(field Architecture)" = "$arch"
for dep in libgpiod2 libpng16-16 libfreetype6 libopus0 libssl3 fonts-paratype fonts-dejavu-extra; do
  field Depends | grep -q "$dep" || fail "Depends lacks $dep: $(field Depends)"
done
for s in postinst prerm postrm; do grep -q " $s " <<<"$info" || fail "no $s script"; done
contents=$(dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}//')
for f in ./usr/bin/zorjib ./usr/bin/my_temp ./lib/systemd/system/zorjib.service \
         ./usr/share/zorjib/pictures/start.png ./usr/share/zorjib/pictures/img1.png \
         ./usr/share/zorjib/defaults/config.txt ./usr/share/zorjib/defaults/ventola.txt \
         ./usr/share/zorjib/web/index.html ./usr/share/zorjib/web/panel.js ./usr/share/zorjib/web/panel.css \
         "./opt/fonts/PTS55F_W.ttf -> /usr/share/fonts/truetype/paratype/PTS55F.ttf"; do
  grep -qxF "$f" <<<"$contents" || fail "package lacks $f"
done
grep -q '^\./opt/set' <<<"$contents" && fail "the package itself holds files under /opt/set"

# ---- install into a scratch root with an operator's table already there
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/opt/set"
touch "$root/var/lib/dpkg/status"
echo ";the operator's own band configuration" >"$root/opt/set/config.txt"
dpkg_root() {
  local force=--force-script-chrootless,depends
  [ "$(id -u)" = 0 ] || force=$force,not-root
  dpkg --root="$root" "$force" --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }
}
check "dpkg -i" dpkg_root -i "$deb"
check "the operator's config.txt is kept" grep -q "operator's own" "$root/opt/set/config.txt"
for t in ventola filter antenna; do
  check "$t.txt created from the defaults" cmp -s "$root/usr/share/zorjib/defaults/$t.txt" "$root/opt/set/$t.txt"
done
check "no temporary copies left" test -z "$(find "$root/opt/set" -name '.*')"
check "service enabled" test -L "$root/etc/systemd/system/multi-user.target.wants/zorjib.service"
# The installed temperature reader: a program of its own, with its two lines.
mkdir -p "$work/thermal/thermal_zone0" && echo 47234 >"$work/thermal/thermal_zone0/temp"
[ "$("$root/usr/bin/my_temp" "$work/thermal")" = "$(printf "47.2\ntemp=47.2'C")" ] ||
  fail "installed my_temp: $("$root/usr/bin/my_temp" "$work/thermal" 2>&1)"

# ---- the unit: systemd-analyze on a copy pointing at the scratch root
unit="$root/lib/systemd/system/zorjib.service"
grep -qx 'Type=simple' "$unit" || fail "Type is not simple"
grep -qx 'Restart=on-failure' "$unit" || fail "Restart is not on-failure"
grep -qx 'KillSignal=SIGTERM' "$unit" || fail "not stopped by SIGTERM"
stop_s=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$unit")
[ -n "$stop_s" ] || fail "no TimeoutStopSec"
wd=$(sed -n 's/^WorkingDirectory=//p' "$unit")
check "working folder $wd holds the pictures" test -f "$root$wd/start.png"
if command -v systemd-analyze >/dev/null 2>&1; then
  sed -e "s#^ExecStart=/#ExecStart=$root/#" -e "s#^WorkingDirectory=/#WorkingDirectory=$root/#" "$unit" >"$work/zorjib.service"
  out=$(systemd-analyze verify "$work/zorjib.service" 2>&1)
  [ $? = 0 ] && [ -z "$out" ] || fail "systemd-analyze verify: $out"
else
  echo "systemd-analyze not here: the unit is checked by its fields only"
fi

# ---- the installed program, run as the service runs it, stopped by SIGTERM
sh "$src/scripts/install-fonts.sh" "$root" || fail "fonts"
(cd "$root$wd" && exec "$root/usr/bin/zorjib" --root "$root" >"$work/run.log" 2>&1) &
pid=$!
for _ in $(seq 1 300); do  # until start-up has written the setup file (30 s at most)
  [ -s "$root/opt/set/setup.txt" ] && break
  sleep 0.1
done
check "start-up wrote setup.txt" test -s "$root/opt/set/setup.txt"
kill -TERM "$pid"
status=
for _ in $(seq 1 $((${stop_s:-30} * 10))); do
  kill -0 "$pid" 2>/dev/null || { wait "$pid"; status=$?; break; }
  sleep 0.1
done
if [ -z "$status" ]; then
  fail "still running ${stop_s}s after SIGTERM"; tail -n 20 "$work/run.log"
elif [ "$status" != 0 ]; then
  fail "ended with $status after SIGTERM"; tail -n 20 "$work/run.log"
else
  grep -q 'Closed!' "$work/run.log" || fail "no orderly shutdown: $(tail -n 5 "$work/run.log")"
fi
pid=

# ---- upgrade over edited tables, then removal and purge
echo "0 55" >>"$root/opt/set/ventola.txt"
cp "$root/opt/set/ventola.txt" "$work/ventola.edited"
rm "$root/opt/set/filter.txt"
check "dpkg -i again" dpkg_root -i "$deb"
check "an edited table is kept on upgrade" cmp -s "$work/ventola.edited" "$root/opt/set/ventola.txt"
check "a removed table comes back" test -s "$root/opt/set/filter.txt"
before=$(cd "$root/opt/set" && sha256sum * | sort)
check "dpkg -r" dpkg_root -r zorjib
check "program removed" test ! -e "$root/usr/bin/zorjib"
check "unit removed" test ! -e "$unit"
check "service disabled" test ! -L "$root/etc/systemd/system/multi-user.target.wants/zorjib.service"
check "dpkg --purge" dpkg_root --purge zorjib
after=$(cd "$root/opt/set" && sha256sum * | sort)
[ "$before" = "$after" ] || fail "/opt/set changed by removal: $after"
check "pictures removed" test ! -e "$root/usr/share/zorjib"

[ $failures = 0 ] && echo "package: all checks passed"
exit $((failures > 0))
