#!/usr/bin/env bash
# The soak at full size: N barcodes (default 1000) through a pty into the headless program,
# then its idle CPU with the port open against the machine's floor. Prints figures.
# Usage: bench.sh BUILD_DIR [N]
set -u
build=${1:?usage: bench.sh BUILD_DIR [N]}
n=${2:-1000}
here=$(cd "$(dirname "$0")" && pwd)
for f in "$build/src/app/tolvane" "$build/tests/bench/soak/soak_wakeup_floor"; do
  [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
done
python3 "$here/soak.py" "$build/src/app/tolvane" "$n" --idle 10 \
  --floor "$build/tests/bench/soak/soak_wakeup_floor"
