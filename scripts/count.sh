#!/usr/bin/env bash
# What the unit costs at rest, counted: runs zorjib of a build folder in the
# simulated station through the phases of the measurement (work screen at
# rest, needles moving, menu list), once as it runs (wake-ups per second per
# thread, framebuffer bytes per second) and once under valgrind's callgrind
# (instructions per simulated second per thread and in total, and those of
# the commands it starts, my_temp). Needs valgrind; not part of CI.
#
# usage: scripts/count.sh [--baseline OLD_BUILD_DIR] [BUILD_DIR [SECONDS [STATION_ARGS...]]]
#   BUILD_DIR  the build folder whose zorjib, pictures and my_temp are counted
#              (default build/main); the station is this tree's own
#   SECONDS    each phase, in each of the two runs (default 10)
#   --baseline the same count of an older build first, in the same run of
#              this script, then both side by side
#   e.g. an older build, on the register block it sampled every 2 ms:
#     scripts/count.sh /tmp/old-build 10 --gpio block
#   or the current tree beside a copy of an older build:
#     scripts/count.sh --baseline /tmp/old-build build/main 10
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
baseline=
if [ "${1:-}" = --baseline ]; then
  baseline=$(realpath "${2:?count.sh: --baseline needs a build folder}")
  shift 2
fi
build=$(realpath "${1:-$here/build/main}")
seconds=${2:-10}
shift $(($# > 2 ? 2 : $#))
station="$here/build/main/sim/zorjib-station"
[ -x "$station" ] || { echo "count.sh: no station at $station (build this tree first)"; exit 1; }
for b in $baseline "$build"; do
  [ -x "$b/src/zorjib" ] || { echo "count.sh: no src/zorjib in $b"; exit 1; }
done
command -v valgrind >/dev/null && command -v callgrind_control >/dev/null ||
  { echo "count.sh: valgrind (callgrind_control) is needed"; exit 1; }
work=$(mktemp -d /tmp/zorjib-count.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Counts one build; its output also goes to $work/NAME.txt.
count_one() {
  local b=$1 name=$2 bin="$work/bin-$2"
  shift 2
  mkdir -p "$bin"
  # The build's own temperature reader first on the PATH: the compiled one,
  # or the script of a tree that had no other.
  local src
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$b/CMakeCache.txt" 2>/dev/null || true)
  if [ -x "$b/my_temp" ]; then
    ln -s "$b/my_temp" "$bin/my_temp"
  elif [ -n "$src" ] && [ -f "$src/packaging/my_temp" ]; then
    install -m 0755 "$src/packaging/my_temp" "$bin/my_temp"
  fi
  echo "count.sh: zorjib of $b, my_temp $(readlink -f "$bin/my_temp" 2>/dev/null || echo '(from the PATH)')"
  PATH="$bin:$PATH" "$station" --zorjib "$b/src/zorjib" --pictures "$b/pictures" --no-keys \
    --count "$seconds" "$@" | tee "$work/$name.txt"
}

if [ -z "$baseline" ]; then
  count_one "$build" now "$@"
  exit 0
fi
# A unit built before the web panel knows no web_port setting: its station
# leaves the panel off (an idle panel costs nothing the count sees).
old_args=()
grep -q web_port "$baseline/src/zorjib" || old_args=(--no-web)
count_one "$baseline" old "${old_args[@]}" "$@"
count_one "$build" now "$@"

# Both side by side: each phase's rows (instructions, wake-ups) of the two runs.
echo
echo "count.sh: $(basename "$baseline") (old) beside $(basename "$build") (now), per second"
awk '
  function row(line,   n) { n = split(line, f, /  +/); return n }
  FNR == 1 { file++ }
  /^  [a-z].*instr\/s/ { sub(/^  /, ""); sub(/  +instr\/s.*/, ""); phase = $0; if (file == 1) order[++np] = phase; next }
  /^    / && phase != "" {
    line = $0; sub(/^    /, "", line)
    n = split(line, f, /  +/)
    name = f[1]; v1 = (n >= 2 ? f[2] : ""); v2 = (n >= 3 ? f[3] : "")
    if (v2 ~ /^\(/) { sub(/^\(/, "", v2); sub(/ passes.*/, " pass/s", v2) }  # passes under callgrind
    sub(/ +\(.*$/, "", v2)
    k = phase SUBSEP name
    if (!(k in seen)) { seen[k] = 1; names[phase, ++nn[phase]] = name }
    ir[file, k] = v1; wk[file, k] = v2
    next
  }
  /^station: counted/ { phase = "" }
  END {
    for (p = 1; p <= np; ++p) {
      ph = order[p]
      printf "\n  %-22s %14s %14s %11s %11s\n", ph, "instr old", "instr now", "wake old", "wake now"
      for (i = 1; i <= nn[ph]; ++i) {
        k = ph SUBSEP names[ph, i]
        printf "    %-20s %14s %14s %11s %11s\n", names[ph, i], ir[1, k], ir[2, k], wk[1, k], wk[2, k]
      }
    }
  }' "$work/old.txt" "$work/now.txt"
