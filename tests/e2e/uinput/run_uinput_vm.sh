#!/usr/bin/env bash
# Boots Debian's stock kernel (which has uinput, unlike the machine we build on) under QEMU
# with a busybox initramfs, runs the uinput test binary inside, and judges from the serial log.
#   run_uinput_vm.sh TEST_BINARY WORK_DIR [--measure [PACE_US...] | --compare]
# --compare: characters a second that a reader receives whole, ours against Debian's ydotool
# (installed by scripts/setup, copied into the VM with its libraries).
# UINPUT_VM_SMP=N gives the VM N processors (vm_boot in vm_lib.sh).
# The kernel is the one the build keeps (tests/e2e/vm/fetch_kernel.sh); VM_KERNEL=DIR names
# another.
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
elif [ "${3:-}" = --compare ]; then
  mode=measure
  vmtest=compare:/bin/ydotool
fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() { echo "uinput-vm: $*" >&2; exit 1; }

. "$here/../vm/vm_lib.sh"
kdir=$(vm_kernel_dir "$binary")
vm_check_tools "$kdir"
[ -x "$binary" ] || fail "test binary $binary not found"
echo "uinput-vm: kernel $(cat "$kdir/package") from $kdir"

# --- initramfs: busybox, the test binary with its libraries, the XKB data -----------------
root=$work/root
vm_new_root "$root"
install -m 0755 "$here/vm_init" "$root/init"
vm_add_modules "$root" "$kdir" evdev uinput
vm_add_program "$root" "$binary" uinput_vm_test
vm_add_xkb "$root"
if [ "$vmtest" = compare:/bin/ydotool ]; then
  command -v ydotool >/dev/null || fail "ydotool is missing (scripts/setup installs it)"
  vm_add_program "$root" "$(command -v ydotool)" ydotool
fi
vm_pack "$root" "$work/initramfs.cpio.gz"

# --- boot and judge -------------------------------------------------------------------------
log=$work/serial-$mode.log
echo "uinput-vm: booting (accel=$(vm_accel "$kdir"), mode $mode)"
rc=0
vm_boot "$kdir" "$work/initramfs.cpio.gz" "$log" "vmtest=$vmtest" || rc=$?
# QEMU's exit code says nothing about the tests; the log does.
text=$work/serial-$mode.txt
vm_text "$log" >"$text"
[ "$rc" -eq 124 ] && echo "uinput-vm: the VM did not finish within 300 s" >&2

if [ "$mode" = measure ]; then
  grep -E '^(measure|compare|INIT):' "$text" || { cat "$text"; fail "no figures in the log"; }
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
