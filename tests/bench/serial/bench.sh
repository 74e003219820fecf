#!/usr/bin/env bash
# Figures of the Linux serial back-end. Usage: bench.sh BUILD_DIR [IDLE_SECONDS]
# IDLE_SECONDS (default 10; 30 for the full measurement) is how long the idle channel is polled.
set -euo pipefail
build=${1:?usage: bench.sh BUILD_DIR [IDLE_SECONDS]}
idle=${2:-${SERIAL_IDLE_SECONDS:-10}}
dir=$build/tests/bench/serial
for exe in serial_bench serial_idle_cpu; do
  [ -x "$dir/$exe" ] || { echo "missing $dir/$exe (build the tree first)" >&2; exit 1; }
done
echo "--- burst read (254 bytes + terminator per ReadFrame) and presence probe (200 devices)"
"$dir/serial_bench" --benchmark_min_time=0.5 --benchmark_counters_tabular=true
echo "--- idle channel polled back to back for ${idle} s (goal: at most 0.1 % of one core)"
"$dir/serial_idle_cpu" "$idle"
