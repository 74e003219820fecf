#!/usr/bin/env bash
# Boots Debian's stock kernel (which has uinput, unlike the machine we build on) under QEMU
# with a busybox initramfs, runs the uinput test binary inside, and judges from the serial log.
#   run_uinput_vm.sh TEST_BINARY WORK_DIR [--measure [PACE_US...]]
# UINPUT_VM_SMP=N gives the VM N processors (default 1: the reader runs whenever the writer
# pauses. With more, on a loaded host the reader's processor can stall while the writer's
# runs on, which makes pacing figures depend on the host's load).
# The kernel is taken from the linux-image-amd64 package once and kept in WORK_DIR/kernel.
set -euo pipefail

binary=${1:?usage: run_uinput_vm.sh TEST_BINARY WORK_DIR [--measure [PACE_US...]]}
work=${2:?usage: run_uinput_vm.sh TEST_BINARY WORK_DIR [--measure [PACE_US...]]}
mode=checks
vmtest=checks
if [ "${3:-}" = --measure ]; then
  mode=measure
  vmtest=measure
  shift 3
  [ $# -eq 0 ] || vmtest="measure:$(IFS=,; echo "$*")"
fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() { echo "uinput-vm: $*" >&2; exit 1; }

for tool in qemu-system-x86_64 cpio gzip dpkg-deb apt-get apt-cache ldd timeout; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
busybox=/bin/busybox
[ -x "$busybox" ] && ! ldd "$busybox" >/dev/null 2>&1 ||
  fail "$busybox is missing or not static (package busybox-static)"
[ -x "$binary" ] || fail "test binary $binary not found"

# --- kernel: vmlinuz and the two modules from one linux-image package ----------------------
# Not linux-image-cloud-amd64: that flavour is built without uinput.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1
}
kdir=$work/kernel
pkg=$(kernel_package)
if [ -z "$pkg" ] && [ ! -s "$kdir/package" ]; then
  [ "$(id -u)" -eq 0 ] || fail "apt does not know linux-image-amd64: run apt-get update"
  apt-get update -qq
  pkg=$(kernel_package)
  [ -n "$pkg" ] || fail "apt knows no linux-image-amd64 package"
fi
if [ -z "$pkg" ] || [ "$(cat "$kdir/package" 2>/dev/null)" = "$pkg" ]; then
  echo "uinput-vm: kernel $(cat "$kdir/package") from cache"
else
  echo "uinput-vm: downloading $pkg"
  rm -rf "$work/download" && mkdir -p "$work/download"
  (cd "$work/download" && apt-get download -q -o APT::Sandbox::User=root "$pkg" >/dev/null) ||
    fail "apt-get download $pkg failed"
  mkdir -p "$work/download/x"
  dpkg-deb --fsys-tarfile "$work"/download/*.deb |
    tar -x -C "$work/download/x" --wildcards './boot/vmlinuz-*' '*/drivers/input/evdev.ko' \
      '*/drivers/input/misc/uinput.ko'
  rm -rf "$kdir" && mkdir -p "$kdir"
  find "$work/download/x" \( -name 'vmlinuz-*' -o -name evdev.ko -o -name uinput.ko \) \
    -exec cp {} "$kdir/" \;
  mv "$kdir"/vmlinuz-* "$kdir/vmlinuz"
  for f in vmlinuz evdev.ko uinput.ko; do [ -s "$kdir/$f" ] || fail "$pkg has no $f"; done
  echo "$pkg" >"$kdir/package"
  rm -rf "$work/download"
fi

# --- initramfs: busybox, the test binary with its libraries, the XKB data -----------------
root=$work/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,usr/share/X11}
cp "$busybox" "$root/bin/busybox"
# The kernel opens the console before init mounts devtmpfs (needs root; harmless without).
mknod -m 600 "$root/dev/console" c 5 1 2>/dev/null || true
install -m 0755 "$here/vm_init" "$root/init"
cp "$kdir/evdev.ko" "$kdir/uinput.ko" "$root/lib/modules/"
strip -o "$root/bin/uinput_vm_test" "$binary" 2>/dev/null || cp "$binary" "$root/bin/uinput_vm_test"
for lib in $(ldd "$binary" | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
cp -a /usr/share/X11/xkb "$root/usr/share/X11/" || fail "no XKB data (package xkb-data)"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.cpio.gz"

# --- boot and judge -------------------------------------------------------------------------
accel=tcg
[ -r /dev/kvm ] && [ -w /dev/kvm ] && accel=kvm:tcg
log=$work/serial-$mode.log
echo "uinput-vm: booting (accel=$accel, mode $mode)"
rc=0
timeout 300 qemu-system-x86_64 -machine accel=$accel -smp "${UINPUT_VM_SMP:-1}" -m 512 -nographic -no-reboot -nic none \
  -kernel "$kdir/vmlinuz" -initrd "$work/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 quiet vmtest=$vmtest" </dev/null >"$log" 2>&1 || rc=$?
# QEMU's exit code says nothing about the tests; the log does.
text=$work/serial-$mode.txt
sed 's/\r//g; s/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\x1bc//g' "$log" >"$text"
[ "$rc" -eq 124 ] && echo "uinput-vm: the VM did not finish within 300 s" >&2

if [ "$mode" = measure ]; then
  grep -E '^(measure|INIT):' "$text" || { cat "$text"; fail "no figures in the log"; }
  exit 0
fi
grep -E '^(PASS|FAIL|INIT|vmtest:)' "$text" || true
if grep -qx 'VMTEST_EXIT=0' "$text" && grep -qE '^vmtest: [1-9][0-9]* passed, 0 failed$' "$text"; then
  echo "uinput-vm: ok"
  exit 0
fi
echo "uinput-vm: FAILED; the whole serial log:" >&2
sed 's/^/  | /' "$text" >&2
exit 1
