#!/usr/bin/env bash
# Installs what is needed, builds, and runs the unit's program.
# On the amplifier (its controller line and panel present, or ZJ_UNIT=1) it
# runs zorjib on the real devices; anywhere else it runs the simulated station.
# Extra arguments go to the program that runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
mkdir -p build
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/main.configure.log 2>&1 ||
  { cat build/main.configure.log; exit 1; }
ninja -C build/main -j "$jobs" >build/main.build.log 2>&1 || { tail -n 60 build/main.build.log; exit 1; }

if [ "${ZJ_UNIT:-}" = 1 ] || { [ -e /dev/ttyAMA0 ] && [ -e /dev/fb0 ] && [ -e /dev/gpiomem -o -e /dev/mem ]; }; then
  [ -x scripts/install-fonts.sh ] && bash scripts/install-fonts.sh /
  cd build/main/pictures   # the pictures are read from the working folder
  exec "$OLDPWD/build/main/src/zorjib" "$@"
fi

if [ -x build/main/sim/zorjib-station ]; then
  exec build/main/sim/zorjib-station "$@"
fi
# No station yet: the program alone on a sandbox root.
root=$(mktemp -d /tmp/zorjib-root.XXXXXX)
mkdir -p "$root/opt/set"
[ -x scripts/install-fonts.sh ] && bash scripts/install-fonts.sh "$root"
echo "zorjib runs on the sandbox root $root (Ctrl-C stops it)"
exe="$PWD/build/main/src/zorjib"
cd build/main/pictures
exec "$exe" --root "$root" --fb "file:/tmp/fb.raw" "$@"
