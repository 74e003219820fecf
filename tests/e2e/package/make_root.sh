#!/usr/bin/env bash
# Makes, once per build folder, the clean root of one Debian release that the package install
# test copies: a minimal debootstrap from the Debian archive this machine uses, with man-db
# (for `man -w`), an unprivileged account and fresh package lists. It holds nothing of the
# build root's (scripts/debian13-root): the package must bring what it needs. With packages
# given, it also fetches their dependencies into the root's package cache, so that the test
# installs with apt-get without going to the network.
# Usage: make_root.sh BUILD_DIR RELEASE [DEB]...   (RELEASE: 12 or 13)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../../scripts/lib/debian-root.sh
. "$here/../../../scripts/lib/debian-root.sh"
build=$(realpath "$1")
release=$2
shift 2
case "$release" in
  12) suite=bookworm root=$build/debian12-root ;;
  # debian13-root is the build root; this one stays clean.
  13) suite=trixie root=$build/debian13-clean-root ;;
  *) echo "make_root: unknown release $release (12 or 13)" >&2; exit 2 ;;
esac
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

if [ ! -f "$root/.complete" ]; then
  t0=$SECONDS
  debootstrap_root "$suite" "$root.tmp" "$root.log" --include=man-db
  $SUDO chroot "$root.tmp" useradd --create-home --shell /bin/sh counter
  $SUDO touch "$root.tmp/.complete"
  $SUDO rm -rf "$root"
  $SUDO mv "$root.tmp" "$root"
  echo "make_root: Debian $release clean root made in $((SECONDS - t0)) s ($(du -sh "$root" | cut -f1))"
else
  echo "make_root: reusing $root"
fi

for deb in "$@"; do
  t0=$SECONDS
  name=$(basename "$deb")
  $SUDO cp "$deb" "$root/tmp/$name"
  status=0
  $SUDO chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --download-only "/tmp/$name" >/dev/null || status=$?
  $SUDO rm -f "$root/tmp/$name"
  [ "$status" -eq 0 ] || { echo "make_root: cannot fetch the dependencies of $name" >&2; exit 1; }
  echo "make_root: dependencies of $name in the root's cache ($((SECONDS - t0)) s)"
done
