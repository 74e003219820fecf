#!/usr/bin/env bash
# Boots Debian's stock kernel with its USB serial drivers under QEMU, plugs and unplugs a
# usb-serial scanner CYCLES times through QMP while `tolvane --headless --output=trace` runs
# inside on COM33 (ttyUSB0), then scans over the second 16550 UART (ttyS1, COM2).
#   run_hotplug_vm.sh TOLVANE AGENT WORK_DIR [CYCLES [SEED]]
# The kernel is the one the build keeps (tests/e2e/vm/fetch_kernel.sh); VM_KERNEL=DIR names
# another. The program and the agent go into the initramfs with the libraries ldd names.
set -euo pipefail

usage="usage: run_hotplug_vm.sh TOLVANE AGENT WORK_DIR [CYCLES [SEED]]"
tolvane=${1:?$usage}
agent=${2:?$usage}
work=${3:?$usage}
cycles=${4:-20}
seed=${5:-$(date +%s)}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
fail() { echo "hotplug-vm: $*" >&2; exit 1; }

. "$here/../vm/vm_lib.sh"
kdir=$(vm_kernel_dir "$tolvane")
vm_check_tools "$kdir"
command -v python3 >/dev/null || fail "python3 is missing (scripts/setup installs it)"
[ -x "$tolvane" ] || fail "program $tolvane not found"
[ -x "$agent" ] || fail "agent $agent not found"

t0=$SECONDS
root=$work/root
vm_new_root "$root"
install -m 0755 "$here/vm_init" "$root/init"
vm_add_modules "$root" "$kdir" xhci-pci ftdi_sio
vm_add_program "$root" "$tolvane" tolvane
vm_add_program "$root" "$agent" hotplug_agent
vm_add_xkb "$root"
vm_pack "$root" "$work/initramfs.cpio.gz"
echo "hotplug-vm: kernel $(cat "$kdir/package"), modules $(tr '\n' ' ' <"$root/etc/modorder")"

python3 "$here/hotplug_vm.py" "$work" "$kdir/vmlinuz" "$work/initramfs.cpio.gz" "$cycles" "$seed"
