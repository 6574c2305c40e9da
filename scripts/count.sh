#!/usr/bin/env bash
# What the unit costs at rest, counted: runs zorjib of a build folder in the
# simulated station through the phases of the measurement (work screen at
# rest, needles moving, menu list), once as it runs (wake-ups per second per
# thread, framebuffer bytes per second) and once under valgrind's callgrind
# (instructions per simulated second per thread and in total, and those of
# the commands it starts, my_temp). Needs valgrind; not part of CI.
#
# usage: scripts/count.sh [BUILD_DIR [SECONDS [STATION_ARGS...]]]
#   BUILD_DIR  the build folder whose zorjib, pictures and my_temp are counted
#              (default build/main); the station is this tree's own
#   SECONDS    each phase, in each of the two runs (default 10)
#   e.g. an older build, on the register block it sampled every 2 ms:
#     scripts/count.sh /tmp/old-build 10 --gpio block
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$here/build/main}")
seconds=${2:-10}
shift $(($# > 2 ? 2 : $#))
station="$here/build/main/sim/zorjib-station"
[ -x "$station" ] || { echo "count.sh: no station at $station (build this tree first)"; exit 1; }
[ -x "$build/src/zorjib" ] || { echo "count.sh: no src/zorjib in $build"; exit 1; }
command -v valgrind >/dev/null && command -v callgrind_control >/dev/null ||
  { echo "count.sh: valgrind (callgrind_control) is needed"; exit 1; }
bin=$(mktemp -d /tmp/zorjib-count.XXXXXX)
trap 'rm -rf "$bin"' EXIT
# The build's own temperature reader first on the PATH: the compiled one, or
# the script of a tree that had no other.
src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -x "$build/my_temp" ]; then
  ln -s "$build/my_temp" "$bin/my_temp"
elif [ -n "$src" ] && [ -f "$src/packaging/my_temp" ]; then
  install -m 0755 "$src/packaging/my_temp" "$bin/my_temp"
fi
echo "count.sh: zorjib of $build, my_temp $(readlink -f "$bin/my_temp" 2>/dev/null || echo '(from the PATH)')"
PATH="$bin:$PATH" "$station" --zorjib "$build/src/zorjib" --pictures "$build/pictures" --no-keys \
  --count "$seconds" "$@"
