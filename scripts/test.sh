#!/usr/bin/env bash
# Installs what is needed, builds and runs the tests.
# With CI=true it also runs the tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer and with ThreadSanitizer, the tests of the
# cross-builds for the board (arm64, armhf) under qemu-user and their
# packages (the whole-station scenarios only in the plain build), a short
# run of every fuzz target and a one-minute link soak beside the plain
# tests; the closing line is ctest's summary of the plain run.
# ZJ_CROSS overrides the list of cross architectures ("" for none).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

build() {  # build DIR [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  ninja -C "$dir" -j "$jobs" >"$dir.build.log" 2>&1 || { tail -n 60 "$dir.build.log"; return 1; }
}

quiet_ctest() {  # quiet_ctest DIR [ctest args...]: prints only failures and the summary
  local dir=$1; shift
  local log="$dir.ctest.log"
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@" >"$log" 2>&1; then
    grep -v -E '^\s*(Start|[0-9]+/[0-9]+ +Test)' "$log" | tail -n 80
    return 1
  fi
  grep -E 'tests passed|tests failed|No tests were found' "$log" | tail -n 1 || true
}

# The extra builds only run tests: line tables are enough for their reports,
# and lower optimisation compiles much faster (-O1 about half the time of
# -O2; with ASan + UBSan, -O0 under half that of -O1). They compile their
# sources in batches of eight (unity build: under half the processor time);
# the plain build keeps every file on its own, so each must stand alone.
quick() {  # quick OPT: the cmake arguments of an extra build at -OPT
  echo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-$1 -g1 -DNDEBUG"
  echo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-$1 -g1 -DNDEBUG"
  echo "-DZJ_BUILD_BENCH=OFF"
  echo "-DCMAKE_UNITY_BUILD=ON"
}
mapfile -t quick0 < <(quick O0)
mapfile -t quick1 < <(quick O1)

stage() { echo "== $1 (at $((SECONDS / 60))m$((SECONDS % 60))s)"; }

mkdir -p build
if [ "${CI:-}" = "true" ]; then
  stage "AddressSanitizer + UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=detect_leaks=0 build build/asan -DZJ_SANITIZE=address "${quick0[@]}"
  # The whole-station scenarios run once, in the plain build below.
  ASAN_OPTIONS=detect_leaks=0 quiet_ctest build/asan -LE 'soak|station'

  stage "ThreadSanitizer"
  build build/tsan -DZJ_SANITIZE=thread "${quick1[@]}"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" quiet_ctest build/tsan -LE 'soak|station'

  cross=${ZJ_CROSS-arm64 armhf}
  if [ -n "$cross" ]; then
    # shellcheck disable=SC2086
    bash scripts/install-cross.sh $cross >build/install-cross.log 2>&1 || { tail -n 30 build/install-cross.log; exit 1; }
  fi
  for arch in $cross; do
    stage "cross-build $arch, tests under qemu-user"
    build "build/$arch" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$arch.cmake "${quick1[@]}"
    quiet_ctest "build/$arch" -LE 'soak|station'
    (cd "build/$arch" && cpack -G DEB >cpack.log 2>&1) || { tail -n 30 "build/$arch/cpack.log"; exit 1; }
    deb=$(ls "build/$arch"/zorjib_*_"$arch".deb)
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "$deb: wrong architecture"; exit 1; }
    echo "package ${deb##*/}"
  done
  stage "fuzz (${ZJ_FUZZ_SECONDS:-20} s a target)"
  # Each target is one process on one core: as many at once as there are.
  ZJ_FUZZ_PARALLEL=$jobs bash scripts/fuzz.sh "${ZJ_FUZZ_SECONDS:-20}"
  stage "tests, with a one-minute soak"
fi
build build/main
# In CI the link soak runs for a minute beside the other tests (the
# whole-station soak, label soak_station, runs an hour and never here).
# Most tests wait on emulated devices and deadlines rather than compute:
# two more at once than there are cores keeps the cores busy.
skip=soak
if [ "${CI:-}" = "true" ]; then
  skip=soak_station
  export ZJ_SOAK_SECONDS=${ZJ_SOAK_SECONDS:-60}
fi
ctest --test-dir build/main -j "$((jobs + 2))" -LE "$skip" --output-on-failure 2>&1 |
  grep -v -E '^\s*(Start|[0-9]+/[0-9]+ +Test)'
exit "${PIPESTATUS[0]}"
