#!/usr/bin/env bash
# Makes, once per build folder, the root a VM test boots: a minimal Debian root of one release
# with the packages listed in a file and an unprivileged user (clerk, uid 1000), packed as an
# initramfs (base.cpio; each test adds the program, the kernel's modules and its own scripts on
# top), and the list of the files it holds (files). A folder made from another release or
# package list is made again. Run with the Debian roots (scripts/test), never by a test.
#   make_image.sh SUITE PACKAGES_FILE OUT_DIR HOSTNAME
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../scripts/lib/debian-root.sh
. "$here/../../../scripts/lib/debian-root.sh"
usage="usage: make_image.sh SUITE PACKAGES_FILE OUT_DIR HOSTNAME"
suite=${1:?$usage}
list=${2:?$usage}
out=$(realpath -m "${3:?$usage}")
hostname=${4:?$usage}
fail() { echo "make_image: $*" >&2; exit 1; }

packages=$(sed 's/#.*//' "$list" | xargs)
# bookworm's images were made before the release was part of the record: a bare list is one.
stamp=$packages
[ "$suite" = bookworm ] || stamp="$suite: $packages"
if [ -s "$out/base.cpio" ] && [ "$(cat "$out/packages" 2>/dev/null)" = "$stamp" ]; then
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
debootstrap_root "$suite" "$root" "$tmp/debootstrap.log" --include="${packages// /,}" ||
  fail "debootstrap failed (log: $tmp/debootstrap.log)"
# The user the program runs as: no group but its own, as on a fresh desktop.
$SUDO chroot "$root" useradd --create-home --uid 1000 --shell /bin/sh clerk
echo "$hostname" | $SUDO tee "$root/etc/hostname" >/dev/null
# What a booted test never reads: documentation, translations, package lists and caches.
(cd "$root" && $SUDO find . \
  \( -path ./var/cache/apt -o -path ./var/lib/apt/lists -o -path ./usr/share/doc \
     -o -path ./usr/share/man -o -path ./usr/share/locale -o -path ./usr/share/info \
     -o -path ./usr/lib/x86_64-linux-gnu/gconv -o -path ./usr/lib/udev/hwdb.bin \
     -o -path ./usr/share/zoneinfo \) -prune -o -print |
  $SUDO cpio -o -H newc --quiet) >"$tmp/base.cpio"
# Every file the image holds, for the tests' check that the program's libraries are there.
(cd "$root" && find . \( -type f -o -type l \) | sed 's/^\.//') >"$tmp/files"
echo "$stamp" >"$tmp/packages"
$SUDO rm -rf "$root"
rm -rf "$out"
mv "$tmp" "$out"
echo "make_image: $hostname image ($suite) made in $((SECONDS - t0)) s ($(du -h "$out/base.cpio" | cut -f1))"
