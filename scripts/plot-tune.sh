#!/bin/sh
# Runs the tuning bench on the bench's own loads with reading noise and
# relay tolerance, and draws the final SWR of each run against the best SWR
# the relays can reach, for the three searches (docs/tune_swr.png), and
# writes the bench's summaries next to it (docs/tune_swr.txt).
#
#   scripts/plot-tune.sh [BUILD_DIR]      (default build/main)
#
# Needs gnuplot (Debian: gnuplot-nox).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/main}
bench=$build/bench/bench_tune
command -v gnuplot >/dev/null || { echo "plot-tune: gnuplot is needed (apt-get install gnuplot-nox)" >&2; exit 2; }
[ -x "$bench" ] || { echo "plot-tune: no $bench (build it first)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
common="--loads $here/bench/tune_loads.csv --search described,sequence,fast --noise 0.02 --seeds 10 --benchmark_filter=^$"
{
  "$bench" $common --csv "$tmp/noise.csv"
  "$bench" $common --tolerance 0.1 --csv "$tmp/tol.csv"
  "$bench" $common --target 1.5
} | grep -v '^Failed to match' > "$here/docs/tune_swr.txt"
gnuplot <<GP
set terminal pngcairo size 900,640 font "DejaVu Sans,11"
set output "$here/docs/tune_swr.png"
set datafile separator ","
set logscale xy
set xrange [1:120]
set yrange [1:120]
set xlabel "best SWR the relays reach (exhaustive)"
set ylabel "SWR the tuning ends on"
set title "Automatic tuning, 44 loads x 10 seeds, reading noise 2 %, relay tolerance 0 and 10 %"
set key bottom right
set grid
plot x with lines lc rgb "#999999" title "optimum", \
     "$tmp/noise-described.csv" every ::1 using 6:7 with points pt 6 ps 0.8 lc rgb "#d62728" title "described sequence alone", \
     "$tmp/tol-described.csv" every ::1 using 6:7 with points pt 6 ps 0.8 lc rgb "#d62728" notitle, \
     "$tmp/noise-sequence.csv" every ::1 using 6:7 with points pt 2 ps 0.8 lc rgb "#1f77b4" title "sequence (with the wide search)", \
     "$tmp/tol-sequence.csv" every ::1 using 6:7 with points pt 2 ps 0.8 lc rgb "#1f77b4" notitle, \
     "$tmp/noise-fast.csv" every ::1 using 6:7 with points pt 1 ps 0.8 lc rgb "#2ca02c" title "fast", \
     "$tmp/tol-fast.csv" every ::1 using 6:7 with points pt 1 ps 0.8 lc rgb "#2ca02c" notitle
GP
echo "plot-tune: docs/tune_swr.png and docs/tune_swr.txt written"
