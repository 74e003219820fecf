#!/usr/bin/env bash
# Takes Debian's stock kernel (linux-image-amd64: the machine we build on runs a kernel with
# neither uinput, USB serial drivers nor Bluetooth) once and keeps what the test VMs boot:
# vmlinuz, the input, USB and Bluetooth modules with what they need, and a modules.dep for them. Run by the build, never by a test, so
# that no test needs the network.
#   fetch_kernel.sh OUT_DIR
# OUT_DIR/package names the package kept; a folder that has one is left as it is.
set -euo pipefail

out=${1:?usage: fetch_kernel.sh OUT_DIR}
fail() { echo "fetch_kernel: $*" >&2; exit 1; }

# The parts kept; a folder kept with fewer parts by an older copy of this script is made again.
parts='drivers/input drivers/usb drivers/bluetooth net/bluetooth net/rfkill crypto lib'
if [ -s "$out/package" ] && [ -s "$out/vmlinuz" ] && [ "$(cat "$out/parts" 2>/dev/null)" = "$parts" ]; then
  touch "$out/package"
  exit 0
fi
for tool in apt-get apt-cache dpkg-deb tar; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
busybox=/bin/busybox
[ -x "$busybox" ] || fail "$busybox is missing (package busybox-static)"

# Not linux-image-cloud-amd64: that flavour is built without uinput and USB host drivers.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1
}
download() {
  (cd "$tmp/download" && apt-get download -q -o APT::Sandbox::User=root "$pkg" >/dev/null)
}
# Stale package lists name a kernel the archive no longer has: refresh them once.
refresh() {
  [ "$(id -u)" -eq 0 ] || fail "$1: run apt-get update"
  apt-get update -qq
  pkg=$(kernel_package)
  [ -n "$pkg" ] || fail "apt knows no linux-image-amd64 package"
}

tmp=$out.tmp
rm -rf "$tmp" && mkdir -p "$tmp/download" "$tmp/x"
pkg=$(kernel_package)
[ -n "$pkg" ] || refresh "apt does not know linux-image-amd64"
echo "fetch_kernel: downloading $pkg"
download || { refresh "apt-get download $pkg failed" && download; } ||
  fail "apt-get download $pkg failed"
wanted=('./boot/vmlinuz-*')
for p in $parts; do wanted+=("./lib/modules/*/kernel/$p/*"); done
dpkg-deb --fsys-tarfile "$tmp"/download/*.deb |
  tar -x -C "$tmp/x" --wildcards "${wanted[@]}"
kver=$(ls "$tmp/x/lib/modules" | head -n1)
[ -n "$kver" ] || fail "$pkg has no modules"
# The package leaves modules.dep to its postinst; only the modules kept here are indexed.
"$busybox" depmod -b "$tmp/x" "$kver" || fail "depmod failed"
[ -s "$tmp/x/lib/modules/$kver/modules.dep" ] || fail "depmod wrote no modules.dep"
mv "$tmp/x/boot/vmlinuz-$kver" "$tmp/x/vmlinuz"
rm -rf "$tmp/x/boot"
echo "$pkg" >"$tmp/x/package"
echo "$kver" >"$tmp/x/version"
echo "$parts" >"$tmp/x/parts"
rm -rf "$out" && mv "$tmp/x" "$out" && rm -rf "$tmp"
echo "fetch_kernel: kept $pkg ($kver) in $out"
