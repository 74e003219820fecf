#!/usr/bin/env bash
# Supervisor figures. Usage: bench.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench.sh BUILD_DIR}
cmake --build "$build" --target supervisor_road_bench >/dev/null
"$build/tests/bench/supervisor/supervisor_road_bench" 100000
if cmake --build "$build" --target supervisor_idle_bench >/dev/null 2>&1; then
  "$build/tests/bench/supervisor/supervisor_idle_bench" 10
else
  echo "real-time cost: the Linux serial back-end is not in this build" >&2
  exit 1
fi
# The loop's longest turn while barcodes are typed at full speed (Xvfb for the X11 part).
if cmake --build "$build" --target loop_stall_bench >/dev/null 2>&1; then
  "$(dirname "$0")/loop_stall.sh" "$build"
fi
