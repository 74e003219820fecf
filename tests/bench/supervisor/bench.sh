#!/usr/bin/env bash
# Supervisor figures. Usage: bench.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench.sh BUILD_DIR}
cmake --build "$build" --target supervisor_road_bench >/dev/null
"$build/tests/bench/supervisor/supervisor_road_bench" 100000
