#!/usr/bin/env bash
# Makes, once per build folder, the root the systemd VM test boots: a minimal Debian 13 root
# with systemd as init and the packages in image.packages, and the user clerk, packed as an
# initramfs (base.cpio; the test adds the program, its unit and the kernel's modules on top).
# Run by scripts/test with the Debian roots (or target systemd_vm_image, outside ALL), never by
# a test.
#   make_image.sh OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../vm/make_image.sh" trixie "$here/image.packages" "${1:?usage: make_image.sh OUT_DIR}" systemd-vm
