#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each one for SECONDS
# (default 300), one line of result per target.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (targets: the names in fuzz/CMakeLists.txt)
# Each target starts from its seeds in fuzz/corpus/NAME and its working corpus
# in build/fuzz/corpus/NAME (kept between runs), with fuzz/NAME.dict when
# there is one. A finding is saved as build/fuzz/findings/NAME-crash-...;
# its log is build/fuzz/logs/NAME.log. The exit code is 1 when any target
# found something (or failed to run).
# ZJ_FUZZ_RUNS=N also stops each target after N executions (SECONDS stays
# the upper limit); ZJ_FUZZ_PARALLEL=K runs K targets at once (default 1).
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
[ $# -gt 0 ] && shift
dir=build/fuzz
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

mkdir -p build
if ! cmake -S . -B "$dir" -G Ninja -DZJ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >"$dir.configure.log" 2>&1; then
  cat "$dir.configure.log"
  exit 1
fi
if ! ninja -C "$dir" -j "$jobs" fuzz >"$dir.build.log" 2>&1; then
  tail -n 60 "$dir.build.log"
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(sed -n 's/^zj_add_fuzz_target(\([a-z0-9_]*\)).*/\1/p' fuzz/CMakeLists.txt)
fi
mkdir -p "$dir/findings" "$dir/logs"
runs_limit=${ZJ_FUZZ_RUNS:-}
parallel=${ZJ_FUZZ_PARALLEL:-1}

# run_one NAME: runs a target and prints its line; exit 1 on a finding.
run_one() {
  local t=$1
  local bin="$dir/fuzz/fuzz_$t" work="$dir/corpus/$t" log="$dir/logs/$t.log"
  mkdir -p "$work"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=1 -timeout=10 -rss_limit_mb=2048
              -artifact_prefix="$dir/findings/$t-")
  [ -n "$runs_limit" ] && args+=(-runs="$runs_limit")
  [ -f "fuzz/$t.dict" ] && args+=(-dict="fuzz/$t.dict")
  if [ ! -x "$bin" ]; then
    echo "fuzz $t: no such target"
    return 1
  fi
  local start=$SECONDS
  ASAN_OPTIONS=detect_leaks=1 "$bin" "${args[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1
  local rc=$?
  local took=$((SECONDS - start))
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ $rc -eq 0 ]; then
    echo "fuzz $t: ${runs:-?} runs in ${took} s, no finding"
    return 0
  fi
  local found why
  found=$(ls -t "$dir/findings/$t-"* 2>/dev/null | head -n 1)
  why=$(grep -m1 -E 'ERROR: |runtime error|differ|changed' "$log")
  echo "fuzz $t: FOUND after ${runs:-?} runs: ${why:-exit $rc} (${found:-no input saved}; log $log)"
  return 1
}

# Each target's line goes to its own file, printed in the targets' order.
pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$t" >"$dir/logs/$t.result" &
  pids+=($!)
  [ "$parallel" -le 1 ] && wait "$!"
done
wait "${pids[@]}"
failed=0
for t in "${targets[@]}"; do
  cat "$dir/logs/$t.result"
  grep -q ', no finding$' "$dir/logs/$t.result" || failed=1
done
exit $failed
