#!/usr/bin/env bash
# Prints the accelerator for QEMU's -machine accel= with the kernel in KERNEL_DIR: kvm (with
# the emulator as QEMU's own fallback) where /dev/kvm works, else tcg. Some hosts hand out a
# /dev/kvm whose guests hang right after the BIOS (nested virtualisation gone wrong): every VM
# test would then wait for its time-out. One short boot of the kernel, without an initramfs,
# tells: a working KVM prints the kernel's banner within a second or two. The verdict is kept
# in KERNEL_DIR for as long as the host runs (its boot id). VM_ACCEL=kvm|tcg|kvm:tcg wins.
# Usage: vm_accel.sh KERNEL_DIR
set -u
kdir=${1:?usage: vm_accel.sh KERNEL_DIR}
if [ -n "${VM_ACCEL:-}" ]; then
  echo "$VM_ACCEL"
  exit 0
fi
if [ ! -r /dev/kvm ] || [ ! -w /dev/kvm ]; then
  echo tcg
  exit 0
fi
boot_id=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null || echo unknown)
verdict=$kdir/kvm-verdict
if [ -f "$verdict" ] && [ "$(sed -n 1p "$verdict")" = "$boot_id" ]; then
  sed -n 2p "$verdict"
  exit 0
fi
log=$(mktemp)
qemu-system-x86_64 -machine accel=kvm -m 256 -nographic -no-reboot -nic none \
  -kernel "$kdir/vmlinuz" -append "console=ttyS0 panic=-1" </dev/null >"$log" 2>&1 &
qemu=$!
answer=tcg
# Loaded hosts are slow to start QEMU itself: the limit is generous, and paid only once.
for _ in $(seq 150); do
  if grep -q "Linux version" "$log"; then
    answer=kvm:tcg
    break
  fi
  kill -0 "$qemu" 2>/dev/null || break
  sleep 0.1
done
kill "$qemu" 2>/dev/null
wait "$qemu" 2>/dev/null
if [ "$answer" = tcg ]; then
  echo "vm: /dev/kvm is there but a guest printed nothing of its kernel within 15 s:" \
    "the VMs run emulated (slower); VM_ACCEL=kvm insists on KVM" >&2
fi
rm -f "$log"
printf '%s\n%s\n' "$boot_id" "$answer" >"$verdict" 2>/dev/null || true
echo "$answer"
