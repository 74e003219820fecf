#!/usr/bin/env bash
# Start-up load plus save of the settings file (goal: under 1 ms on a warm disk).
# A save flushes the new file and its folder to the device, so on a real disk the figure is
# the device's flush latency; it is printed for /tmp and for memory-backed /dev/shm (the
# program's own cost), and without the flushes.
# Usage: tests/bench/settings/bench.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
cmake --build "$build" --target settings_bench >/dev/null
for dir in /tmp /dev/shm; do
  [ -d "$dir" ] && [ -w "$dir" ] || continue
  echo "-- settings file in $dir ($(stat -f -c %T "$dir"))"
  TOLVANE_BENCH_DIR=$dir "$build/tests/bench/settings/settings_bench" --benchmark_min_time=0.3 \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ { sub(/\/real_time_median/, "", $1); printf "%-42s %10s %s\n", $1, $2, $3 }'
done
