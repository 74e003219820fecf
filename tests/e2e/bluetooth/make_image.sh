#!/usr/bin/env bash
# Makes, once per build folder, the root the Bluetooth VM test boots: a minimal Debian 12 root
# with the packages in image.packages and an unprivileged user, packed as an initramfs
# (base.cpio; the test adds the program, the kernel's modules and its own scripts on top).
# Run by scripts/test with the Debian roots (or target bt_vm_image, outside ALL), never by a
# test. A folder made from another package
# list is made again.
#   make_image.sh OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../scripts/lib/debian-root.sh
. "$here/../../../scripts/lib/debian-root.sh"
out=$(realpath -m "${1:?usage: make_image.sh OUT_DIR}")
fail() { echo "make_image: $*" >&2; exit 1; }

packages=$(sed 's/#.*//' "$here/image.packages" | xargs)
if [ -s "$out/base.cpio" ] && [ "$(cat "$out/packages" 2>/dev/null)" = "$packages" ]; then
  touch "$out/base.cpio"
  exit 0
fi
for tool in debootstrap cpio chroot; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

t0=$SECONDS
tmp=$out.tmp
root=$tmp/root
$SUDO rm -rf "$tmp"
mkdir -p "$tmp"
debootstrap_root bookworm "$root" "$tmp/debootstrap.log" --include="${packages// /,}" ||
  fail "debootstrap failed (log: $tmp/debootstrap.log)"
# The user the program and the fake devices run as: no group but its own, as on a fresh desktop.
$SUDO chroot "$root" useradd --create-home --uid 1000 --shell /bin/sh clerk
echo bt-vm | $SUDO tee "$root/etc/hostname" >/dev/null
# What a booted test never reads: documentation, translations, package lists and caches.
(cd "$root" && $SUDO find . \
  \( -path ./var/cache/apt -o -path ./var/lib/apt/lists -o -path ./usr/share/doc \
     -o -path ./usr/share/man -o -path ./usr/share/locale -o -path ./usr/share/info \
     -o -path ./usr/lib/x86_64-linux-gnu/gconv -o -path ./usr/lib/udev/hwdb.bin \
     -o -path ./usr/share/zoneinfo \) -prune -o -print |
  $SUDO cpio -o -H newc --quiet) >"$tmp/base.cpio"
# Every file the image holds, for the test's check that the program's libraries are there.
(cd "$root" && find . \( -type f -o -type l \) | sed 's/^\.//') >"$tmp/files"
echo "$packages" >"$tmp/packages"
$SUDO rm -rf "$root"
rm -rf "$out"
mv "$tmp" "$out"
echo "make_image: Bluetooth VM image made in $((SECONDS - t0)) s ($(du -h "$out/base.cpio" | cut -f1))"
