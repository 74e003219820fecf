#!/usr/bin/env bash
# Makes, once per build folder, the root the Bluetooth VM test boots: a minimal Debian 12 root
# with the packages in image.packages and the user clerk, packed as an initramfs (base.cpio;
# the test adds the program, the kernel's modules and its own scripts on top). Run by
# scripts/test with the Debian roots (or target bt_vm_image, outside ALL), never by a test.
#   make_image.sh OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../vm/make_image.sh" bookworm "$here/image.packages" "${1:?usage: make_image.sh OUT_DIR}" bt-vm
