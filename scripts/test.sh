#!/usr/bin/env bash
# Installs what is needed, builds and runs the tests.
# With CI=true it also runs the tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer and with ThreadSanitizer (the whole-station
# scenarios only in the plain build), a one-minute soak and a short run of
# every fuzz target; the closing line is ctest's summary of the plain run.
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

mkdir -p build
if [ "${CI:-}" = "true" ]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
  ASAN_OPTIONS=detect_leaks=0 build build/asan -DZJ_SANITIZE=address -DZJ_BUILD_BENCH=OFF
  # The whole-station scenarios run once, in the plain build below.
  ASAN_OPTIONS=detect_leaks=0 quiet_ctest build/asan -LE 'soak|station'

  echo "== ThreadSanitizer"
  build build/tsan -DZJ_SANITIZE=thread -DZJ_BUILD_BENCH=OFF
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" quiet_ctest build/tsan -LE 'soak|station'
  echo "== soak (one minute)"
  build build/main
  # Only the link soak: the whole-station soak (soak_station) runs an hour.
  ZJ_SOAK_SECONDS=60 quiet_ctest build/main -L '^soak$'
  echo "== fuzz (${ZJ_FUZZ_SECONDS:-10} s a target)"
  bash scripts/fuzz.sh "${ZJ_FUZZ_SECONDS:-10}"
  echo "== tests"
fi
build build/main
ctest --test-dir build/main -j "$jobs" -LE soak --output-on-failure 2>&1 | grep -v -E '^\s*(Start|[0-9]+/[0-9]+ +Test)'
exit "${PIPESTATUS[0]}"
