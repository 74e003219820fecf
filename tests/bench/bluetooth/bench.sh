#!/usr/bin/env bash
# Figures of the Bluetooth link, measured in the Bluetooth VM (tests/e2e/bluetooth) under TCG,
# so they are upper bounds of what real hardware shows for the program's part:
#   start → connected → first byte from the program; a barcode sent → typed;
#   the scanner's controller back on → connected again → first barcode typed (after 2, 6 and
#   12 s off); with the paired scanner switched off, connection attempts (HCI Create
#   Connection on the computer's controller) and the program's CPU in each of two minutes.
# Usage: bench.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
[ -s "$build/bt-vm-image/base.cpio" ] || {
  echo "no Bluetooth VM image in $build (make it: tests/e2e/bluetooth/make_image.sh $build/bt-vm-image)" >&2
  exit 1
}
"$here/../../e2e/bluetooth/run_bluetooth_vm.sh" "$build/src/app/tolvane" "$build/bt-vm-image" \
  "$build/bluetooth-vm-bench" --bench
