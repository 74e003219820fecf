#!/usr/bin/env bash
# Makes, once per build folder, the clean Debian 12 root that the package install test copies:
# a minimal debootstrap of bookworm from the Debian archive this machine uses, with man-db
# (for `man -w`), an unprivileged account and fresh package lists. With a package given, it
# also fetches that package's dependencies into the root's package cache, so that the test
# installs with apt-get without going to the network. Usage: make_root.sh BUILD_DIR [DEB]
set -euo pipefail
build=$(realpath "$1")
deb=${2:-}
root=$build/debian12-root
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# The archive this machine already uses (deb.debian.org, or a mirror in its sources).
mirror() {
  local uri
  uri=$(grep -hoE '(URIs:|^deb)\s+https?://[^ ]+/debian/?(\s|$)' /etc/apt/sources.list.d/*.sources \
          /etc/apt/sources.list 2>/dev/null | grep -oE 'https?://[^ ]+' | head -n 1 || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

if [ ! -f "$root/.complete" ]; then
  t0=$SECONDS
  archive=$(mirror)
  security=${archive%/debian*}/debian-security
  echo "make_root: debootstrap bookworm from $archive into $root"
  $SUDO rm -rf "$root" "$root.tmp"
  # dpkg without a sync per file: a throw-away root needs no crash safety, and the syncs
  # were most of the time on a busy machine.
  $SUDO mkdir -p "$root.tmp/etc/dpkg/dpkg.cfg.d"
  echo force-unsafe-io | $SUDO tee "$root.tmp/etc/dpkg/dpkg.cfg.d/unsafe-io" >/dev/null
  $SUDO debootstrap --variant=minbase --include=man-db bookworm "$root.tmp" "$archive" \
    >"$build/debian12-root.log" 2>&1 || {
    tail -n 20 "$build/debian12-root.log" >&2
    exit 1
  }
  # The same suites as this machine: the package's Depends come from its libraries.
  $SUDO tee "$root.tmp/etc/apt/sources.list" >/dev/null <<SOURCES
deb $archive bookworm main
deb $archive bookworm-updates main
deb $security bookworm-security main
SOURCES
  $SUDO chroot "$root.tmp" apt-get update -qq
  $SUDO chroot "$root.tmp" useradd --create-home --shell /bin/sh counter
  $SUDO touch "$root.tmp/.complete"
  $SUDO mv "$root.tmp" "$root"
  echo "make_root: made in $((SECONDS - t0)) s ($(du -sh "$root" | cut -f1))"
else
  echo "make_root: reusing $root"
fi

if [ -n "$deb" ]; then
  t0=$SECONDS
  name=$(basename "$deb")
  $SUDO cp "$deb" "$root/tmp/$name"
  status=0
  $SUDO chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --download-only "/tmp/$name" >/dev/null || status=$?
  $SUDO rm -f "$root/tmp/$name"
  [ "$status" -eq 0 ] || { echo "make_root: cannot fetch the dependencies of $name" >&2; exit 1; }
  echo "make_root: dependencies of $name in the root's cache ($((SECONDS - t0)) s)"
fi
